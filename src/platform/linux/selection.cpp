// The selection: X11's PRIMARY selection, or the test selection.
#include "platform/selection.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/linux/x11_library.hpp"
#include "util/log.hpp"

namespace korvale::platform::selection {

namespace {

std::mutex g_mu;
bool g_test = false;
std::optional<std::string> g_text;

// Asks the PRIMARY selection's owner for UTF-8 text and waits for the answer.
std::optional<std::string> x11_primary() {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return std::nullopt;
  const auto& lib = x11::library();
  if (!lib) {
    // Read as no selection: the caller falls back to copying it.
    util::logf("selection", "cannot read the PRIMARY selection: {}", lib.error());
    return std::nullopt;
  }
  const x11::Library& x = **lib;
  Display* d = x.OpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<std::string> out;
  const Window w = x.CreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = x.InternAtom(d, "UTF8_STRING", False);
  const Atom prop = x.InternAtom(d, "KORVALE_SELECTION", False);
  if (x.GetSelectionOwner(d, XA_PRIMARY) != None) {
    x.ConvertSelection(d, XA_PRIMARY, utf8, prop, w, CurrentTime);
    x.Flush(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool answered = false, refused = false;
    while (!answered && !refused) {
      while (x.Pending(d) > 0) {
        XEvent ev;
        x.NextEvent(d, &ev);
        if (ev.type == SelectionNotify && ev.xselection.selection == XA_PRIMARY) {
          if (ev.xselection.property == None)
            refused = true;
          else
            answered = true;
          break;
        }
      }
      if (answered || refused) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    if (answered) {
      Atom type;
      int format;
      unsigned long count, remaining;
      unsigned char* data = nullptr;
      if (x.GetWindowProperty(d, w, prop, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count, &remaining,
                             &data) == Success &&
          data) {
        if (format == 8 && (type == utf8 || type == XA_STRING))
          out = std::string(reinterpret_cast<const char*>(data), count);
        x.Free(data);
      }
    }
  }
  x.DestroyWindow(d, w);
  x.CloseDisplay(d);
  return out;
}

}  // namespace

std::optional<std::string> selected_text() {
  {
    std::lock_guard lock(g_mu);
    if (g_test) return g_text;
  }
  return x11_primary();
}

}  // namespace korvale::platform::selection

namespace korvale::platform::testing::selection {

namespace sel = platform::selection;

void set(std::optional<std::string> text) {
  std::lock_guard lock(sel::g_mu);
  sel::g_test = true;
  sel::g_text = std::move(text);
}

void reset() {
  std::lock_guard lock(sel::g_mu);
  sel::g_test = false;
  sel::g_text.reset();
}

Result<Json> input(const Json& args) {
  if (!args.is_object() || !args.contains("text") || !(args["text"].is_string() || args["text"].is_null()))
    return fail("selection: expected {\"text\": text or null}");
  set(args["text"].is_null() ? std::nullopt : std::optional<std::string>(args["text"].get<std::string>()));
  return Json(nullptr);
}

}  // namespace korvale::platform::testing::selection
