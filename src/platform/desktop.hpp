// The desktop as the application sees it: screens, the pointer, the system's
// window list, global mouse monitors, cursor shapes, status items and the
// native windows behind the framework's windows.
//
// Coordinates. Everything here is in logical points in one global plane:
// origin at the top-left corner of the primary screen, x to the right, y
// downward (the plane of CoreGraphics display bounds). Physical pixels are
// derived by one rule, `to_physical` / `to_logical` below: physical = logical
// × the scale factor of the screen concerned. The framework's monitors,
// windows and cursor position all use that rule.
//
// The process has one desktop, `platform::desktop()`. On Linux it is a
// deterministic model (src/platform/linux/) whose layout tests set through
// `platform::testing` (testing.hpp); a running program takes its initial layout
// from KORVALE_SCREEN_LAYOUT (the JSON of `parse_layout`) when set. Every member is thread-safe. Callbacks
// (window observers, mouse monitors, status-item handlers) run synchronously
// on the thread that caused them, with no desktop lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "platform/image.hpp"

namespace korvale::platform {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  // Half-open: the left and top edges belong to the rectangle, the right and
  // bottom edges do not. NaN coordinates lie nowhere.
  bool contains(Point p) const { return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  bool operator==(const Rect&) const = default;
};

// One attached screen.
struct Screen {
  uint32_t id = 0;        // the system's display id
  uint32_t ordinal = 0;   // 1-based position in the display list
  std::string name;
  Rect frame;             // global logical points, top-left origin
  Rect visible_frame;     // the frame minus menu bar and Dock
  double scale = 1;       // physical pixels per point
  bool operator==(const Screen&) const = default;
};

// -- Geometry helpers (pure; callers pass the screen list they read) ---------

// Height of the primary screen: the first screen whose origin lies within 0.5
// point of (0, 0), else the first screen, else 0.
double primary_height(const std::vector<Screen>& screens);
// Index of the primary screen as above; nullopt for an empty list.
std::optional<size_t> primary_index(const std::vector<Screen>& screens);
// Converts between top-left rectangles and AppKit's bottom-left frames with
// the primary height H: (x, y, w, h) <-> (x, H - y - h, w, h). Self-inverse.
Rect flip_rect(const Rect& r, double primary_height);

// Scale of the first screen holding the logical point, else of the primary
// screen, else 1.
double scale_at(const std::vector<Screen>& screens, Point logical);
// physical = logical × scale_at(logical).
Point to_physical(const std::vector<Screen>& screens, Point logical);
// The inverse: the first screen whose physical rectangle (frame × its scale)
// holds the point divides by its scale; otherwise `fallback_scale`.
Point to_logical(const std::vector<Screen>& screens, Point physical, double fallback_scale);
// A window's scale: the screen holding the rectangle's centre, else the primary.
double scale_for_rect(const std::vector<Screen>& screens, const Rect& logical);

// Parses a screen layout: either an array of screens or {"screens": [...],
// "pointer": {"x","y"}}. A screen is {"id"?, "name"?, "x", "y", "width",
// "height", "scale"?, "visible"?: {"x","y","width","height"}} (the frame may
// also be given as "frame": [x, y, w, h]). Ids default to 1, 2, …; the scale
// to 1; the visible frame to the frame. Errors name the offending screen.
struct Layout {
  std::vector<Screen> screens;
  std::optional<Point> pointer;
};
Result<Layout> parse_layout(const Json& doc);
Result<Layout> parse_layout_text(std::string_view text);

// -- The system's window list (CoreGraphics' on-screen windows) --------------

struct WindowInfo {
  std::string owner_name;  // e.g. "Dock"
  int64_t layer = 0;       // window layer (the Dock's is 20)
  Rect bounds;             // global logical points, top-left origin
};

// -- Mouse -----------------------------------------------------------------

// Event types, numbered as AppKit numbers them; a monitor's mask has bit
// (1 << type) set for each type it wants.
enum class MouseEventType : uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
};
struct MouseEvent {
  MouseEventType type = MouseEventType::LeftMouseDown;
  Point location;  // logical
};
using MouseMonitorId = uint64_t;

enum class CursorShape { Arrow, PointingHand, IBeam, Crosshair };

// -- Native windows ------------------------------------------------------------

// Style-mask bits used by the application.
inline constexpr uint64_t STYLE_TITLED = 1 << 0;
inline constexpr uint64_t STYLE_CLOSABLE = 1 << 1;
inline constexpr uint64_t STYLE_MINIATURIZABLE = 1 << 2;
inline constexpr uint64_t STYLE_RESIZABLE = 1 << 3;
inline constexpr uint64_t STYLE_NONACTIVATING_PANEL = 1 << 7;
inline constexpr uint64_t STYLE_FULL_SIZE_CONTENT_VIEW = 1 << 15;

enum class TitlebarButton { Close, Miniaturize, Zoom };

struct Toolbar {
  std::string identifier;
  bool allows_user_customization = true;
  bool visible = true;
  bool operator==(const Toolbar&) const = default;
};

// What the native layer reports to the window's owner.
struct NativeWindowEvent {
  enum Kind {
    FrameChanged,   // old_frame -> frame
    KeyChanged,     // key: became / stopped being the key window
    CloseClicked,   // the user pressed the close button
  } kind;
  Rect old_frame;
  Rect frame;
  bool key = false;
  bool by_user = false;  // FrameChanged: the user dragged or resized the window
};
using NativeWindowObserver = std::function<void(const NativeWindowEvent&)>;

// How a native window is made.
struct NativeWindowInit {
  std::string label;
  std::string title;
  Rect frame;              // logical, top-left origin
  uint64_t style_mask = 0;
  int64_t level = 0;
  bool visible = false;
  bool key = false;        // becomes the key window when shown at creation
  bool has_titlebar_buttons = false;
};

// The native window (NSWindow/NSPanel) behind a framework window. Every setter
// is one recorded native call; nothing here enforces size limits or does any
// placement logic (that is the framework's and the callers' business).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual std::string label() const = 0;

  // Run-time class: "NSWindow" at creation. `set_class_name` answers the
  // previous class (like object_setClass).
  virtual std::string class_name() const = 0;
  virtual std::string set_class_name(std::string cls) = 0;

  virtual uint64_t style_mask() const = 0;
  virtual void set_style_mask(uint64_t mask) = 0;
  virtual int64_t level() const = 0;
  virtual void set_level(int64_t level) = 0;
  virtual uint64_t collection_behavior() const = 0;
  virtual void set_collection_behavior(uint64_t behavior) = 0;
  virtual bool ignores_mouse_events() const = 0;  // click-through
  virtual void set_ignores_mouse_events(bool ignore) = 0;
  // 0 = none (excluded from capture), 1 = read-only (the default).
  virtual int64_t sharing_type() const = 0;
  virtual void set_sharing_type(int64_t type) = 0;
  virtual bool hides_on_deactivate() const = 0;
  virtual void set_hides_on_deactivate(bool hides) = 0;
  virtual std::optional<Toolbar> toolbar() const = 0;
  virtual void set_toolbar(std::optional<Toolbar> toolbar) = 0;
  // The toolbar's setVisible; nothing when the window has no toolbar.
  virtual void set_toolbar_visible(bool visible) = 0;
  virtual int64_t toolbar_style() const = 0;  // 0 automatic … 3 unified
  virtual void set_toolbar_style(int64_t style) = 0;
  // nullopt when the window has no such button (undecorated windows).
  virtual std::optional<bool> titlebar_button_hidden(TitlebarButton b) const = 0;
  virtual void set_titlebar_button_hidden(TitlebarButton b, bool hidden) = 0;
  // The web view's "fullScreenEnabled" preference (element full screen).
  virtual bool element_fullscreen_enabled() const = 0;
  virtual void set_element_fullscreen_enabled(bool enabled) = 0;

  // Frame in logical top-left points; the content view's frame is local.
  virtual Rect frame() const = 0;
  virtual void set_frame(const Rect& frame) = 0;
  virtual Rect content_view_frame() const = 0;
  virtual void set_content_view_frame(const Rect& frame) = 0;

  virtual std::string title() const = 0;
  virtual void set_title(std::string title) = 0;

  // Ordering. `order_front_regardless` shows the window without activating
  // the application or changing the key window; `make_key_and_order_front`
  // shows it and makes it the key window (the previous key window resigns).
  virtual bool is_visible() const = 0;
  virtual void order_front_regardless() = 0;
  virtual void make_key_and_order_front() = 0;
  virtual void order_out() = 0;
  virtual bool is_key_window() const = 0;
  virtual void resign_key() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;

  // One observer (the framework window). Replaces the previous one.
  virtual void set_observer(NativeWindowObserver observer) = 0;
};

// -- Status items (the menu-bar icon behind a tray icon) ---------------------

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct StatusItemEvent {
  enum Kind { Click, DoubleClick, Enter, Move, Leave } kind = Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
  Point location;  // logical pointer position
  Rect frame;      // logical frame of the item
};
using StatusItemHandler = std::function<void(const StatusItemEvent&)>;

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual std::string id() const = 0;
  virtual std::optional<Image> image() const = 0;
  virtual void set_image(std::optional<Image> image) = 0;
  virtual std::optional<std::string> tooltip() const = 0;
  virtual void set_tooltip(std::optional<std::string> text) = 0;
  virtual Rect frame() const = 0;  // logical, in the menu bar of the primary screen
  virtual void set_handler(StatusItemHandler handler) = 0;
};

// -- The desktop -------------------------------------------------------------

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Attached screens, in the system's order (NSScreen.screens).
  virtual std::vector<Screen> screens() const = 0;
  // The active display list (CGGetActiveDisplayList): the same screens, or the
  // system's error code.
  virtual std::expected<std::vector<Screen>, int32_t> display_list() const = 0;

  // The pointer, logical. `warp_pointer` moves it (CGWarpMouseCursorPosition).
  virtual Point pointer() const = 0;
  virtual void warp_pointer(Point logical) = 0;

  // On-screen windows of every application; nullopt when the system gives no list.
  virtual std::optional<std::vector<WindowInfo>> window_list() const = 0;

  // Global monitors see mouse events aimed at other applications. nullopt when
  // the system refuses the monitor.
  virtual std::optional<MouseMonitorId> add_global_mouse_monitor(uint64_t mask,
                                                                 std::function<void(const MouseEvent&)> handler) = 0;
  virtual void remove_global_mouse_monitor(MouseMonitorId id) = 0;

  virtual CursorShape cursor() const = 0;
  virtual void set_cursor(CursorShape shape) = 0;

  // Whether this application is the active one.
  virtual bool app_active() const = 0;
  virtual void activate_app() = 0;

  // Native windows. The desktop keeps no strong reference: a window lives as
  // long as its owner holds it.
  virtual std::shared_ptr<NativeWindow> create_window(const NativeWindowInit& init) = 0;
  // Status items, likewise owned by the caller.
  virtual std::shared_ptr<StatusItem> create_status_item(const std::string& id) = 0;
};

// The process's desktop.
Desktop& desktop();

// Shorthands over `desktop()` with the one conversion rule.
Point pointer_physical();
std::vector<Screen> current_screens();

}  // namespace korvale::platform
