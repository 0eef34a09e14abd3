// Test hooks of the desktop model: what a user or the system would do to the
// desktop (screens, pointer, other applications, clicks), and read-back of
// what the program did to its native windows.
//
// The desktop is process-wide: a test that changes it calls `reset()` first
// (in its fixture's SetUp) so no state leaks between cases. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace korvale::platform::testing {

// Back to the default desktop: one 1920×1080 screen at scale 1 (id 1, visible
// frame = frame), pointer at (0, 0), no foreign windows, no mouse monitors,
// application active, arrow cursor, display list working.
void reset();

// The default layout above.
Layout default_layout();

// Replaces the screens (ordinals are renumbered 1, 2, … in list order); a
// layout with a pointer also moves the pointer. As with a real display
// change, the display registry's reconfiguration observers hear of every
// screen that came, went, moved or changed size (platform/display_registry.hpp).
void set_screens(std::vector<Screen> screens);
void set_layout(const Layout& layout);
Result<void> set_layout_json(const Json& doc);         // see parse_layout
Result<void> set_layout_text(std::string_view text);

void set_pointer(Point logical);

// The window list of other applications (e.g. the Dock); nullopt = no list.
void set_window_list(std::optional<std::vector<WindowInfo>> windows);

// Makes the active display list fail with this error code (nullopt: works).
void fail_display_list(std::optional<int32_t> code);

// Global mouse monitors: posts an event aimed at another application to every
// monitor whose mask has the event's bit; answers how many received it.
size_t post_global_mouse_event(const MouseEvent& ev);
size_t global_mouse_monitor_count();
void refuse_global_mouse_monitors(bool refuse);

// Another application becomes active: the key window resigns (its owner sees
// a KeyChanged(false)).
void activate_other_application();

// Status items: finds the newest live item with this id.
std::shared_ptr<StatusItem> status_item(const std::string& id);
// Delivers a click on the item (press or release of a button). The pointer
// moves to `at` (logical) when given, else to the item's centre. False when no
// live item has the id.
bool click_status_item(const std::string& id, MouseButton button, MouseButtonState state,
                       std::optional<Point> at = std::nullopt);
// Delivers any other item event (double click, enter, move, leave).
bool send_status_item_event(const std::string& id, StatusItemEvent ev);

// Native windows alive now, in creation order, and the newest one by label.
std::vector<std::shared_ptr<NativeWindow>> native_windows();
std::shared_ptr<NativeWindow> native_window(const std::string& label);

// The native calls made on a window, in order ("orderFrontRegardless",
// "makeKeyAndOrderFront", "orderOut", "setLevel 101", "setFrame 0,0,760,600",
// "setIgnoresMouseEvents true", …), the latest 1024 of them, and clearing
// that record.
std::vector<std::string> journal(const NativeWindow& w);
void clear_journal(const NativeWindow& w);

// What the user does with a window: drag or resize it to a new frame, press
// its close button. The window's owner sees the events.
void user_set_frame(NativeWindow& w, const Rect& frame);
void user_click_close(NativeWindow& w);

}  // namespace korvale::platform::testing
