// Hand-offs the thread checker cannot see. When our data reaches another
// thread through a library built without instrumentation (a media library
// queueing our callback's argument for one of its own threads), the checker
// sees neither side of that queue and reports the first touch on the other
// thread as a race. `handed_over` before giving the pointer away and
// `taken_over` where it arrives state the order the library guarantees. They
// cost nothing outside a thread-checked build.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace korvale::util {

inline void handed_over([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(p);
#endif
}

inline void taken_over([[maybe_unused]] void* p) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(p);
#endif
}

}  // namespace korvale::util
