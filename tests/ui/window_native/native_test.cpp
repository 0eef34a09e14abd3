// Native window operations and effects on the desktop recorder.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/core.h>

#include "modules/ui/native_window/native_window.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace p = platform;
namespace pt = platform::testing;
namespace fx = window_effects;
using native_window::LogicalPoint;

using Journal = std::vector<std::string>;

std::shared_ptr<p::NativeWindow> ns(const fw::AppHandle& app, std::string_view label) {
  return *app.window(label)->native();
}

class NativeTest : public testsupport::StoreAppFixture {};

TEST_F(NativeTest, MainThreadProtocol) {
  std::optional<fw::AppHandle> kept;
  run_app([&](const fw::AppHandle& app) {
    kept = app;
    auto overlay = app.window("dictation-overlay");
    // From a worker: the native calls run on the main thread and the call
    // returns once they are done.
    auto [ran_on_main, result] = on_worker(app, [app, overlay] {
      std::atomic<bool> on_main{false};
      auto r = native_window::with_native_window(app, *overlay,
                                                  [&](p::NativeWindow&) { on_main = app.on_main_thread(); });
      bool front = native_window::order_front_inactive(app, *overlay).has_value() && overlay->is_visible();
      return std::pair{on_main.load() && r.has_value(), front};
    });
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(result);
    // On the main thread: inline, no deadlock; never activates or takes key.
    pt::clear_journal(*ns(app, "dictation-overlay"));
    ASSERT_TRUE(native_window::order_out_inactive(app, *overlay));
    ASSERT_TRUE(native_window::order_front_inactive(app, *overlay));
    EXPECT_EQ(pt::journal(*ns(app, "dictation-overlay")), (Journal{"orderOut", "orderFrontRegardless"}));
    EXPECT_FALSE(overlay->is_focused().value());

    auto missing = fx::window_set_click_through(app, "no-such-window", true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no window labelled 'no-such-window'");
    // A closed window has no native window.
    auto closed_win = fw::Window::create(fw::korvale_config().windows.back());
    ASSERT_TRUE(closed_win);
    ASSERT_TRUE((*closed_win)->destroy());
    auto closed = native_window::order_front_inactive(app, **closed_win);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().rfind("ns_window: ", 0), 0u) << closed.error();
  });
  ASSERT_TRUE(kept);
  // The loop has stopped: the main thread refuses, from any thread.
  auto w = kept->window("main");
  ASSERT_TRUE(w);
  std::thread t([&] {
    auto r = native_window::order_front_inactive(*kept, *w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("run_on_main_thread: ", 0), 0u) << r.error();
    auto e = fx::window_set_click_through(*kept, "main", true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("run_on_main_thread: ", 0), 0u) << e.error();
    EXPECT_FALSE(native_window::global_cursor_position_logical(*kept));
  });
  t.join();
}

TEST_F(NativeTest, PanelModeRestoresFirstRecordedClassAndStyle) {
  run_app([&](const fw::AppHandle& app) {
    auto w = ns(app, "main");
    const uint64_t original = w->style_mask();
    ASSERT_EQ(w->class_name(), "NSWindow");

    // Off for a window never switched: nothing at all.
    pt::clear_journal(*w);
    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", false));
    EXPECT_TRUE(pt::journal(*w).empty());

    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", true));
    EXPECT_EQ(w->class_name(), "KorvaleKeyPanel");
    EXPECT_EQ(w->style_mask(), original | 0x80);
    EXPECT_FALSE(w->hides_on_deactivate());
    pt::clear_journal(*w);
    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", true));  // on again: nothing
    EXPECT_TRUE(pt::journal(*w).empty());

    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", false));
    EXPECT_EQ(w->class_name(), "NSWindow");
    EXPECT_EQ(w->style_mask(), original);
    pt::clear_journal(*w);
    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", false));  // off again: nothing
    EXPECT_TRUE(pt::journal(*w).empty());

    // The style changes between switches; the record of the first switch wins.
    w->set_style_mask(original | p::STYLE_RESIZABLE | 0x4000);
    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", true));
    pt::clear_journal(*w);
    ASSERT_TRUE(fx::window_set_panel_mode(app, "main", false));
    EXPECT_EQ(pt::journal(*w), (Journal{fmt::format("setStyleMask {:#x}", original), "object_setClass NSWindow"}));
    EXPECT_EQ(fx::key_panel::registrations(), 1);
    EXPECT_TRUE(fx::key_panel::can_become_key_window());
  });
}

TEST_F(NativeTest, LevelsAndCollectionBehaviour) {
  run_app([&](const fw::AppHandle& app) {
    auto w = ns(app, "tray-popover");
    struct Case {
      int64_t level;
      uint64_t behavior;
      Journal expected;
    } cases[] = {
        {0, 0x80, {}},                                          // already plain: no call
        {0, 0x81, {"setCollectionBehavior 0x80", "setLevel 0"}},  // behaviour differs
        {101, 0x80, {"setCollectionBehavior 0x80", "setLevel 0"}},
    };
    for (const auto& c : cases) {
      w->set_level(c.level);
      w->set_collection_behavior(c.behavior);
      pt::clear_journal(*w);
      ASSERT_TRUE(fx::window_reset_space_behavior(app, "tray-popover"));
      EXPECT_EQ(pt::journal(*w), c.expected) << c.level << " " << c.behavior;
      EXPECT_EQ(w->level(), 0);
      EXPECT_EQ(w->collection_behavior(), 0x80u);
    }
    pt::clear_journal(*w);
    ASSERT_TRUE(fx::float_at_absolute_level(app, "tray-popover", 1600));
    ASSERT_TRUE(fx::window_overlay_active_space(app, "tray-popover"));
    EXPECT_EQ(pt::journal(*w), (Journal{"setCollectionBehavior 0x101", "setLevel 1600", "setCollectionBehavior 0x101",
                                        "setLevel 101"}));
  });
}

TEST_F(NativeTest, ClickThroughProtectionToolbarAndButtons) {
  run_app([&](const fw::AppHandle& app) {
    auto ind = ns(app, "recording-indicator");
    ASSERT_TRUE(fx::window_set_click_through(app, "recording-indicator", true));
    EXPECT_TRUE(ind->ignores_mouse_events());
    ASSERT_TRUE(fx::window_set_click_through(app, "recording-indicator", false));
    EXPECT_FALSE(ind->ignores_mouse_events());

    ASSERT_TRUE(fx::apply_screenshot_protection(app, true));
    for (auto& w : app.windows()) EXPECT_EQ((*w->native())->sharing_type(), 0) << w->label();
    ASSERT_TRUE(fx::apply_screenshot_protection(app, false));
    for (auto& w : app.windows()) EXPECT_EQ((*w->native())->sharing_type(), 1) << w->label();

    // Toolbar visibility without a toolbar: nothing.
    auto main = ns(app, "main");
    pt::clear_journal(*main);
    ASSERT_TRUE(fx::window_set_toolbar_visible(app, "main", false));
    EXPECT_TRUE(pt::journal(*main).empty());
    ASSERT_TRUE(fx::window_use_unified_toolbar(app, "main"));
    ASSERT_TRUE(main->toolbar());
    EXPECT_FALSE(main->toolbar()->allows_user_customization);
    EXPECT_EQ(main->toolbar_style(), 3);
    ASSERT_TRUE(fx::window_set_toolbar_visible(app, "main", false));
    EXPECT_FALSE(main->toolbar()->visible);

    main->set_titlebar_button_hidden(p::TitlebarButton::Zoom, true);
    ASSERT_TRUE(fx::window_show_titlebar_buttons(app, "main"));
    EXPECT_EQ(main->titlebar_button_hidden(p::TitlebarButton::Zoom), std::optional<bool>(false));
    // An undecorated window has no buttons: no call, no error.
    pt::clear_journal(*ind);
    ASSERT_TRUE(fx::window_show_titlebar_buttons(app, "recording-indicator"));
    EXPECT_TRUE(pt::journal(*ind).empty());
  });
}

TEST_F(NativeTest, ScreenshotProtectionWithoutWindowsSucceeds) {
  fw::Config empty = fw::korvale_config();
  empty.windows.clear();
  std::optional<fw::AppHandle> kept;
  run_app([&](const fw::AppHandle& app) { kept = app; }, empty);
  ASSERT_TRUE(kept);
  // No window: success without touching the (stopped) main thread.
  EXPECT_TRUE(fx::apply_screenshot_protection(*kept, true));
}

TEST_F(NativeTest, ElementFullscreenIsSwitchedOffWithoutWaiting) {
  std::optional<bool> after;
  run_app([&](const fw::AppHandle& app) {
    auto w = ns(app, "main");
    fx::disable_element_fullscreen(app, "main");
    fx::disable_element_fullscreen(app, "no-such-window");  // nothing
    // Posted, not run inline; a closure posted later sees it done.
    EXPECT_TRUE(w->element_fullscreen_enabled());
    app.main_loop().post([w, &after] { after = w->element_fullscreen_enabled(); });
  });
  EXPECT_EQ(after, std::optional<bool>(false));
}

TEST_F(NativeTest, FrameAndCursorConversion) {
  // A second screen above the primary one has negative y.
  ASSERT_TRUE(pt::set_layout_json(Json::parse(R"({"screens":[
      {"x":0,"y":0,"width":1920,"height":1080},
      {"x":0,"y":-900,"width":1440,"height":900}]})")));
  run_app([&](const fw::AppHandle& app) {
    auto overlay = app.window("dictation-overlay");
    auto w = ns(app, "dictation-overlay");
    ASSERT_TRUE(native_window::set_panel_frame_logical(app, *overlay, 100, 0, 460, 140));
    EXPECT_EQ(w->frame(), (p::Rect{100, 0, 460, 140}));
    EXPECT_EQ(w->content_view_frame(), (p::Rect{0, 0, 460, 140}));
    ASSERT_TRUE(native_window::set_panel_frame_logical(app, *overlay, 10, -500, 200, 100));
    EXPECT_EQ(w->frame(), (p::Rect{10, -500, 200, 100}));

    struct Case {
      p::Point pointer;
      LogicalPoint expected;
    } cases[] = {{{0, 0}, {0, 0}}, {{5, 1080}, {5, 1080}}, {{700, -300}, {700, -300}}};
    for (const auto& c : cases) {
      pt::set_pointer(c.pointer);
      EXPECT_EQ(native_window::global_cursor_position_logical(app), c.expected);
      // Also from a worker.
      EXPECT_EQ(on_worker(app, [app] { return native_window::global_cursor_position_logical(app); }), c.expected);
    }
  });
  // The conversions themselves: bottom-left frames with the primary height.
  EXPECT_EQ(native_window::to_native_frame(10, 20, 100, 50, 1080), (p::Rect{10, 1010, 100, 50}));
  EXPECT_EQ(native_window::from_native_point(3, 1080, 1080), (LogicalPoint{3, 0}));
  EXPECT_EQ(native_window::from_native_point(3, 0, 0), (LogicalPoint{3, 0}));  // no screens: H = 0
}

}  // namespace
}  // namespace korvale::test
