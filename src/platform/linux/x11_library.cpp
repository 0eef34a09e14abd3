#include "platform/linux/x11_library.hpp"

#include "util/lazy_library.hpp"

namespace korvale::platform::x11 {
namespace {

namespace lazy = util::lazy_library;

Result<const Library*> load() {
  return lazy::load_system<Library>("libX11.so.6", [](lazy::Symbols& bind, Library& x) {
    bind("XOpenDisplay", x.OpenDisplay);
    bind("XCloseDisplay", x.CloseDisplay);
    bind("XCreateSimpleWindow", x.CreateSimpleWindow);
    bind("XDestroyWindow", x.DestroyWindow);
    bind("XInternAtom", x.InternAtom);
    bind("XGetSelectionOwner", x.GetSelectionOwner);
    bind("XConvertSelection", x.ConvertSelection);
    bind("XFlush", x.Flush);
    bind("XPending", x.Pending);
    bind("XNextEvent", x.NextEvent);
    bind("XGetWindowProperty", x.GetWindowProperty);
    bind("XFree", x.Free);
  });
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::platform::x11
