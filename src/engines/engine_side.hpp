// Which side of an engine library a file is compiled for.
//
// An engine's facade header declares its classes once for both sides of the
// library boundary. Inside the engine library (KORVALE_ENGINE_LIBRARY) they
// are the real implementation, in `inline namespace engine`; in the program
// and its tools they are thin handles, in `inline namespace handle`, that load
// the library on first use and call it through its function table. The two
// sets never meet: they differ in name, and the library exports only its
// entry point. Plain data types shared by both sides stay outside the inline
// namespace, so the table can pass them across.
#pragma once

#ifdef KORVALE_ENGINE_LIBRARY
#define KORVALE_ENGINE_SIDE engine
#define KORVALE_ENGINE_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define KORVALE_ENGINE_SIDE handle
#endif
