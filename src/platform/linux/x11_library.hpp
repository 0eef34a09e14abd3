// Xlib, loaded on first use: the program does not link it (nor the X
// protocol libraries it brings), so start-up pays nothing for the X display
// until a feature reads from it. The functions the program calls, by their
// Xlib names without the "X" prefix; the types, constants and accessor
// macros (DefaultRootWindow, ConnectionNumber) come from Xlib's headers.
#pragma once

#include <X11/Xlib.h>

#include "util/result.hpp"

namespace korvale::platform::x11 {

struct Library {
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XCreateSimpleWindow) CreateSimpleWindow = nullptr;
  decltype(&XDestroyWindow) DestroyWindow = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XGetSelectionOwner) GetSelectionOwner = nullptr;
  decltype(&XConvertSelection) ConvertSelection = nullptr;
  decltype(&XFlush) Flush = nullptr;
  decltype(&XPending) Pending = nullptr;
  decltype(&XNextEvent) NextEvent = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XFree) Free = nullptr;
};

// The library, loaded once (thread-safe). Errors: "libX11.so.6: {loader's
// text}", "libX11.so.6 lacks {function}".
const Result<const Library*>& library();

}  // namespace korvale::platform::x11
