// A window of the application, by label. Headless: a window is an object with
// state over a `platform::NativeWindow`; the front end that renders it is
// whatever speaks the IPC transport.
//
// Units. Positions and sizes are answered in physical pixels: logical points
// × the window's scale factor (the scale of the screen holding the window's
// centre, else of the primary screen). Setters take logical or physical
// values; a physical position is converted with the scale of the screen that
// holds it. Sizes are content (inner) sizes unless named "outer"; windows with
// a visible title bar add 28 points of title bar to their outer height.
//
// Events. Handlers registered with `on_window_event` run synchronously on the
// thread that caused the change (window work belongs on the main thread), with
// no window lock held. A CloseRequested handler may call `prevent_close()`.
//
// Thread-safe. After the window is closed (destroyed) every operation answers
// an error naming the label, and `is_visible` answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/config.hpp"
#include "framework/result.hpp"
#include "platform/desktop.hpp"

namespace korvale::fw {

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};
// The cursor position in physical pixels.
struct PhysicalPoint {
  double x = 0, y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};
using Position = std::variant<LogicalPosition, PhysicalPosition>;
using Size = std::variant<LogicalSize, PhysicalSize>;

// A monitor (screen) in physical pixels: the screen's logical frame × its scale.
struct Monitor {
  std::optional<std::string> name;
  uint32_t id = 0;  // the system's display id
  PhysicalSize size;
  PhysicalPosition position;
  struct Area {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Area&) const = default;
  } work_area;  // the visible frame (without menu bar and Dock)
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
  // Half-open containment of a physical point in the full bounds.
  bool contains(double x, double y) const {
    return position.x <= x && x < double(position.x) + size.width && position.y <= y &&
           y < double(position.y) + size.height;
  }
};

Monitor monitor_from_screen(const platform::Screen& s);
std::vector<Monitor> monitors_now();                 // every screen, in the system's order
std::optional<Monitor> primary_monitor_now();        // the primary screen's monitor
PhysicalPoint cursor_position_now();                 // the pointer by the one rule

struct WindowEvent {
  enum Kind {
    CloseRequested,  // preventable
    Moved,           // position: new outer position
    Resized,         // size: new inner size
    Focused,         // focused: gained or lost keyboard focus
    Destroyed,
  } kind;
  PhysicalPosition position;
  PhysicalSize size;
  bool focused = false;

  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHandler = std::function<void(WindowEvent&)>;
using WindowEventId = uint64_t;

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Makes the window and its native window from `desc` (position, centring,
  // flags). `on_destroyed` runs once, when the window is destroyed.
  static Result<std::shared_ptr<Window>> create(WindowDesc desc,
                                                std::function<void(const std::string&)> on_destroyed = nullptr);
  ~Window();

  const std::string& label() const { return desc_.label; }
  const WindowDesc& desc() const { return desc_; }

  // The native window; an error once the window is destroyed.
  Result<std::shared_ptr<platform::NativeWindow>> native() const;

  // Visibility and focus.
  bool is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_fullscreen() const;
  bool is_closed() const;
  Result<void> show();       // orders the window front without taking focus
  Result<void> hide();
  Result<void> set_focus();  // shows it, makes it the key window, activates the app
  Result<void> set_fullscreen(bool fullscreen);
  Result<std::string> title() const;
  Result<void> set_title(std::string title);
  Result<void> set_ignore_cursor_events(bool ignore);

  // Geometry (see the unit rules above).
  Result<double> scale_factor() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalSize> inner_size() const;
  Result<void> set_position(Position p);
  // Sets the inner size, never below the minimum size.
  Result<void> set_size(Size s);
  Result<void> set_min_size(std::optional<Size> s);
  std::optional<LogicalSize> min_size() const;
  // Centres the window on its current monitor.
  Result<void> center();

  // Monitors.
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<PhysicalPoint> cursor_position() const;

  // Closing. `close` raises CloseRequested and destroys the window unless a
  // handler prevents it; `destroy` skips the request.
  Result<void> close();
  Result<void> destroy();

  WindowEventId on_window_event(WindowEventHandler handler);
  void remove_window_event_handler(WindowEventId id);

 private:
  Window(WindowDesc desc, std::function<void(const std::string&)> on_destroyed);
  void observe(const platform::NativeWindowEvent& ev);
  void fire(WindowEvent& ev);
  std::shared_ptr<platform::NativeWindow> live() const;
  std::string closed_error() const;
  double titlebar_height() const;

  const WindowDesc desc_;
  std::function<void(const std::string&)> on_destroyed_;
  mutable std::mutex mu_;
  std::shared_ptr<platform::NativeWindow> native_;
  std::optional<LogicalSize> min_size_;
  std::map<WindowEventId, WindowEventHandler> handlers_;
  WindowEventId next_handler_ = 1;
};

// Window labels: alphanumeric characters, '-', '/', ':' and '_' only.
bool is_valid_window_label(std::string_view label);

}  // namespace korvale::fw
