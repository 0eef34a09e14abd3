#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/window.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

using fw::LogicalPosition;
using fw::LogicalSize;
using fw::PhysicalPosition;
using fw::PhysicalSize;
using fw::WindowEvent;

using WindowsTest = testsupport::AppFixture;

TEST_F(WindowsTest, HeadlessStartCreatesTheNineConfiguredWindows) {
  struct Expect {
    const char* label;
    const char* title;
    uint32_t w, h;
  };
  const std::vector<Expect> expected = {
      {"main", "Korvale", 760, 600},
      {"recording-indicator", "Korvale \u2014 recording", 220, 32},
      {"dictation-overlay", "Korvale \u2014 dictation", 460, 140},
      {"region-picker", "Korvale \u2014 select region", 800, 600},
      {"drawing-overlay", "Korvale \u2014 drawing overlay", 800, 600},
      {"recording-toolbar", "Korvale \u2014 recording toolbar", 500, 68},
      {"screenshots-panel", "Korvale \u2014 screenshots", 400, 240},
      {"tray-popover", "Korvale \u2014 Menu", 264, 360},
      {"remote-consent", "Korvale \u2014 allow remote control?", 380, 300},
  };
  run_app([&](const fw::AppHandle& app) {
    auto windows = app.windows();
    ASSERT_EQ(windows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& w = *windows[i];
      const auto& e = expected[i];
      SCOPED_TRACE(e.label);
      EXPECT_EQ(w.label(), e.label);
      EXPECT_EQ(w.title().value(), e.title);
      EXPECT_EQ(w.inner_size().value(), (PhysicalSize{e.w, e.h}));
      EXPECT_EQ(w.is_visible(), i == 0);
      EXPECT_EQ(w.is_focused().value(), i == 0);
      // Only the consent prompt is centred on the 1920×1080 screen.
      auto pos = w.outer_position().value();
      auto size = w.outer_size().value();
      bool centred = pos.x == int32_t(1920 - size.width) / 2 && pos.y == int32_t(1080 - size.height) / 2;
      EXPECT_EQ(centred, e.label == std::string("remote-consent"));
    }
    EXPECT_EQ(app.window("tray-popover"), windows[7]);
    EXPECT_EQ(app.window("nope"), nullptr);
  });
}

TEST_F(WindowsTest, MinimumSizesHoldForSettersAndUserResizes) {
  struct Case {
    const char* label;
    LogicalSize request;
    PhysicalSize expect;
  };
  const Case cases[] = {
      {"main", {100, 100}, {760, 600}},
      {"main", {900, 500}, {900, 600}},
      {"screenshots-panel", {100, 100}, {240, 200}},
      {"screenshots-panel", {300, 250}, {300, 250}},
      {"recording-indicator", {100, 10}, {100, 10}},  // no minimum
  };
  run_app([&](const fw::AppHandle& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      auto w = app.window(c.label);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->set_size(c.request));
      EXPECT_EQ(w->inner_size().value(), c.expect);
    }
    // A user drag below the minimum snaps back; physical setters obey it too.
    auto main = app.window("main");
    auto native = main->native().value();
    platform::testing::user_set_frame(*native, {10, 10, 300, 200});
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{760, 600}));
    ASSERT_TRUE(main->set_size(PhysicalSize{10, 10}));
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{760, 600}));
    // Bad sizes are refused and change nothing.
    EXPECT_FALSE(main->set_size(LogicalSize{std::nan(""), 700}));
    EXPECT_FALSE(main->set_size(LogicalSize{-5, 700}));
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{760, 600}));
    // No window has a maximum size.
    ASSERT_TRUE(main->set_size(LogicalSize{5000, 4000}));
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{5000, 4000}));
  });
}

TEST_F(WindowsTest, RuntimeWindowsRefuseDuplicateLabels) {
  run_app([&](const fw::AppHandle& app) {
    fw::WindowDesc d;
    d.label = "region-picker-1";
    d.visible = false;
    auto first = app.build_window(d);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(app.window("region-picker-1"), *first);
    EXPECT_EQ(app.window_labels().back(), "region-picker-1");

    auto again = app.build_window(d);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a window with label `region-picker-1` already exists");
    EXPECT_EQ(app.windows().size(), 10u);

    d.label = "main";
    EXPECT_FALSE(app.build_window(d));
    d.label = "bad label";
    EXPECT_FALSE(app.build_window(d));

    // Once closed, the label is free again.
    ASSERT_TRUE((*first)->close());
    EXPECT_EQ(app.window("region-picker-1"), nullptr);
    EXPECT_FALSE((*first)->outer_size());
    d.label = "region-picker-1";
    EXPECT_TRUE(app.build_window(d));
  });
}

TEST_F(WindowsTest, CloseRequestCanBePrevented) {
  run_app([&](const fw::AppHandle& app) {
    auto main = app.window("main");
    std::vector<WindowEvent::Kind> seen;
    bool prevent = true;
    main->on_window_event([&](WindowEvent& ev) {
      seen.push_back(ev.kind);
      if (ev.kind == WindowEvent::CloseRequested && prevent) ev.prevent_close();
    });
    // The close button and `close()` both ask first.
    platform::testing::user_click_close(*main->native().value());
    ASSERT_TRUE(main->close());
    EXPECT_EQ(app.window("main"), main);
    EXPECT_TRUE(main->is_visible());
    EXPECT_EQ(seen, (std::vector{WindowEvent::CloseRequested, WindowEvent::CloseRequested}));

    prevent = false;
    seen.clear();
    ASSERT_TRUE(main->close());
    EXPECT_EQ(seen, (std::vector{WindowEvent::CloseRequested, WindowEvent::Destroyed}));
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_FALSE(main->is_visible());
    EXPECT_EQ(app.windows().size(), 8u);
  });
}

TEST_F(WindowsTest, MoveAndResizeEventsCarryPhysicalValues) {
  // The primary screen at scale 2.
  ASSERT_TRUE(platform::testing::set_layout_text(R"([{"x":0,"y":0,"width":1512,"height":982,"scale":2}])"));
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("dictation-overlay");
    std::vector<PhysicalPosition> moved;
    std::vector<PhysicalSize> resized;
    w->on_window_event([&](WindowEvent& ev) {
      if (ev.kind == WindowEvent::Moved) moved.push_back(ev.position);
      if (ev.kind == WindowEvent::Resized) resized.push_back(ev.size);
    });
    ASSERT_TRUE(w->set_position(LogicalPosition{100, 50}));
    ASSERT_TRUE(w->set_size(LogicalSize{400, 100}));
    ASSERT_TRUE(w->set_position(PhysicalPosition{300, 400}));  // = logical (150, 200)
    EXPECT_EQ(moved, (std::vector<PhysicalPosition>{{200, 100}, {300, 400}}));
    EXPECT_EQ(resized, (std::vector<PhysicalSize>{{800, 200}}));
    EXPECT_EQ(w->scale_factor().value(), 2.0);
    EXPECT_EQ(w->native().value()->frame(), (platform::Rect{150, 200, 400, 100}));
    // Nothing moves: no event.
    ASSERT_TRUE(w->set_position(LogicalPosition{150, 200}));
    EXPECT_EQ(moved.size(), 2u);
  });
}

TEST_F(WindowsTest, FocusFollowsTheKeyWindow) {
  run_app([&](const fw::AppHandle& app) {
    auto main = app.window("main");
    auto overlay = app.window("dictation-overlay");
    std::vector<std::pair<std::string, bool>> focus;
    for (auto& w : {main, overlay})
      w->on_window_event([&, label = w->label()](WindowEvent& ev) {
        if (ev.kind == WindowEvent::Focused) focus.emplace_back(label, ev.focused);
      });
    // Showing does not take focus; focusing does.
    ASSERT_TRUE(overlay->show());
    EXPECT_TRUE(overlay->is_visible());
    EXPECT_FALSE(overlay->is_focused().value());
    ASSERT_TRUE(overlay->set_focus());
    EXPECT_TRUE(overlay->is_focused().value());
    EXPECT_FALSE(main->is_focused().value());
    platform::testing::activate_other_application();
    EXPECT_FALSE(overlay->is_focused().value());
    ASSERT_TRUE(main->set_focus());
    ASSERT_TRUE(main->hide());
    using P = std::pair<std::string, bool>;
    EXPECT_EQ(focus, (std::vector<P>{{"main", false},
                                     {"dictation-overlay", true},
                                     {"dictation-overlay", false},
                                     {"main", true},
                                     {"main", false}}));
    EXPECT_FALSE(main->is_visible());
  });
}

TEST_F(WindowsTest, FullscreenFillsTheScreenAndRestores) {
  run_app([&](const fw::AppHandle& app) {
    auto main = app.window("main");
    auto before = main->native().value()->frame();
    ASSERT_TRUE(main->set_fullscreen(true));
    EXPECT_TRUE(main->is_fullscreen().value());
    EXPECT_EQ(main->outer_size().value(), (PhysicalSize{1920, 1080}));
    ASSERT_TRUE(main->set_fullscreen(false));
    EXPECT_EQ(main->native().value()->frame(), before);
  });
}

}  // namespace
}  // namespace korvale::test
