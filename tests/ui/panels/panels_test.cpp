// The screenshots panel and the recording indicator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "modules/ui/window/indicator.hpp"
#include "modules/ui/window/screenshots_panel.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace panels = window::panels;
namespace indicator = window::indicator;
using platform::testing::journal;

// Each app has its own panel cells: nothing to reset between tests.
class PanelsTest : public testsupport::AppFixture {
 protected:

  static fw::Config without(std::string_view label) {
    fw::Config c = fw::korvale_config();
    std::erase_if(c.windows, [&](const fw::WindowDesc& d) { return d.label == label; });
    return c;
  }
};

fw::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double s, fw::Monitor::Area area) {
  fw::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.scale_factor = s;
  m.work_area = area;
  return m;
}

TEST(PanelGeometry, CornerEditingAndIndicatorPositions) {
  // Scale 2, work area at (0, 50) sized 3024 × 1800.
  auto retina = monitor(0, 0, 3024, 1964, 2, {{0, 50}, {3024, 1800}});
  EXPECT_EQ(panels::panel_corner_position(retina), (fw::PhysicalPosition{2192, 1338}));
  // Editing takes 0.8 of the full display, centred (a display left of the primary too).
  auto [size, pos] = panels::editing_frame(monitor(0, 0, 2560, 1440, 1, {}));
  EXPECT_EQ(size, (fw::PhysicalSize{2048, 1152}));
  EXPECT_EQ(pos, (fw::PhysicalPosition{256, 144}));
  auto [size2, pos2] = panels::editing_frame(monitor(-1001, 0, 1001, 801, 1, {}));
  EXPECT_EQ(size2, (fw::PhysicalSize{800, 640}));
  EXPECT_EQ(pos2, (fw::PhysicalPosition{-1001 + 100, 80}));
  // Indicator: centred on the full display, 12 points below the top.
  EXPECT_EQ(indicator::indicator_position(retina), (fw::PhysicalPosition{(3024 - 440) / 2, 24}));
  EXPECT_EQ(indicator::indicator_position(monitor(100, -900, 1440, 900, 1, {})), (fw::PhysicalPosition{710, -888}));
  // Drag offsets round halves away from zero.
  EXPECT_EQ(panels::drag_position({10, 10}, {100, 100}, {102.5, 97.5}), (fw::PhysicalPosition{13, 7}));
}

TEST_F(PanelsTest, DetachPlacesAHiddenPanelAndLeavesAVisibleOneAlone) {
  ASSERT_TRUE(platform::testing::set_layout_text(
      R"([{"x":0,"y":0,"width":1512,"height":982,"scale":2,"visible":{"x":0,"y":25,"width":1512,"height":900}}])"));
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("screenshots-panel");
    ASSERT_TRUE(w);
    ASSERT_TRUE(panels::screenshots_panel_detach(app));
    EXPECT_TRUE(w->is_visible());
    EXPECT_TRUE(panels::screenshots_panel_is_detached(app));
    EXPECT_EQ(w->inner_size().value(), (fw::PhysicalSize{800, 480}));
    // Work area (0, 50, 3024, 1800) in pixels.
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{3024 - 32 - 800, 50 + 1800 - 32 - 480}));
    // Shown without activating or taking key status.
    auto j = journal(*w->native().value());
    EXPECT_NE(std::find(j.begin(), j.end(), "orderFrontRegardless"), j.end());
    EXPECT_EQ(std::find(j.begin(), j.end(), "makeKeyAndOrderFront"), j.end());

    // Visible: a second detach keeps size and place but still announces true.
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{200, 300}));
    ASSERT_TRUE(panels::screenshots_panel_detach(app));
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{200, 300}));
    EXPECT_EQ(w->inner_size().value(), (fw::PhysicalSize{800, 480}));
  });
  auto changed = named("screenshots-panel://changed");
  ASSERT_EQ(changed.size(), 2u);
  for (auto& e : changed) {
    EXPECT_EQ(e.payload, Json(true));
    EXPECT_FALSE(e.target);  // every window
  }
}

TEST_F(PanelsTest, CloseButtonAttachesAndToggleFollowsVisibility) {
  run_app([&](const fw::AppHandle& app) {
    panels::install_screenshots_panel(app);
    auto w = app.window("screenshots-panel");
    ASSERT_TRUE(panels::screenshots_panel_toggle(app));  // hidden -> shown, true
    EXPECT_TRUE(w->is_visible());
    EXPECT_TRUE(panels::screenshots_panel_is_detached(app));

    platform::testing::user_click_close(*w->native().value());
    EXPECT_FALSE(w->is_closed());
    EXPECT_EQ(app.window("screenshots-panel"), w);
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(panels::screenshots_panel_is_detached(app));

    // The toggle goes by the window, not the flag.
    panels::cells(app).detached.store(true);
    ASSERT_TRUE(panels::screenshots_panel_toggle(app));
    EXPECT_TRUE(w->is_visible());
    ASSERT_TRUE(panels::screenshots_panel_toggle(app));
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(panels::screenshots_panel_is_detached(app));
  });
  std::vector<Json> payloads;
  for (auto& e : named("screenshots-panel://changed")) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<Json>{true, false, true, false}));  // the close sent exactly one false
}

TEST_F(PanelsTest, EditingSavesAndRestoresTheFrame) {
  ASSERT_TRUE(platform::testing::set_layout_text(R"([{"x":0,"y":0,"width":2560,"height":1440}])"));
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("screenshots-panel");
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{40, 60}));
    const auto size0 = w->outer_size().value();

    // False before any true changes nothing.
    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, false));
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{40, 60}));

    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, true));
    EXPECT_EQ(w->inner_size().value(), (fw::PhysicalSize{2048, 1152}));
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{256, 144}));
    EXPECT_TRUE(w->native().value()->is_key_window());  // focused for typing

    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, false));
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{40, 60}));
    EXPECT_EQ(w->inner_size().value(), (fw::PhysicalSize{size0.width, size0.height}));

    // True twice: the second save is the enlarged frame.
    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, true));
    const auto big = w->outer_size().value();
    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, true));
    ASSERT_TRUE(panels::screenshots_panel_set_editing(app, false));
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{256, 144}));
    EXPECT_EQ(w->inner_size().value(), big);
  });
}

TEST_F(PanelsTest, DragFollowsTheCursorOneTaskAtATime) {
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("screenshots-panel");
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{100, 100}));
    platform::testing::set_pointer({500, 500});
    ASSERT_TRUE(panels::screenshots_panel_start_drag(app));
    EXPECT_TRUE(panels::cells(app).dragging.load());
    // A second start while dragging spawns nothing: the start offset stays the first one.
    platform::testing::set_pointer({510, 520});
    ASSERT_TRUE(panels::screenshots_panel_start_drag(app));
    platform::testing::set_pointer({550, 470});
    const fw::PhysicalPosition want{150, 70};
    for (int i = 0; i < 500 && w->outer_position().value() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(w->outer_position().value(), want);
    panels::screenshots_panel_end_drag(app);
    panels::screenshots_panel_end_drag(app);  // without a drag: nothing
    EXPECT_FALSE(panels::cells(app).dragging.load());
  });
}

TEST_F(PanelsTest, DragThatIsNeverEndedStopsAfterItsSteps) {
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("screenshots-panel");
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{0, 0}));
    panels::cells(app).dragging.store(true);
    platform::testing::set_pointer({30, 40});
    panels::run_drag_loop(app, *w, {0, 0}, {10, 10}, std::chrono::milliseconds(0), 5);
    EXPECT_FALSE(panels::cells(app).dragging.load());
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{20, 30}));
  });
}

TEST_F(PanelsTest, MissingPanelWindow) {
  run_app(
      [&](const fw::AppHandle& app) {
        for (auto r : {panels::screenshots_panel_detach(app), panels::screenshots_panel_toggle(app),
                       panels::screenshots_panel_start_drag(app), panels::screenshots_panel_set_editing(app, true)}) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error(), "screenshots panel window not found");
        }
        EXPECT_FALSE(panels::screenshots_panel_is_detached(app));
        panels::cells(app).detached.store(true);
        EXPECT_TRUE(panels::screenshots_panel_attach(app));  // no window: still attaches
        EXPECT_FALSE(panels::screenshots_panel_is_detached(app));
        panels::install_screenshots_panel(app);  // nothing to do
      },
      without("screenshots-panel"));
  auto changed = named("screenshots-panel://changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, Json(false));
}

TEST_F(PanelsTest, IndicatorEventsReachOnlyTheIndicator) {
  ASSERT_TRUE(platform::testing::set_layout_text(R"([{"x":0,"y":0,"width":1512,"height":982,"scale":2}])"));
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("recording-indicator");
    ASSERT_TRUE(indicator::indicator_show(app));
    EXPECT_TRUE(w->is_visible());
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{(3024 - 440) / 2, 24}));
    EXPECT_FALSE(w->native().value()->is_key_window());
    ASSERT_TRUE(indicator::indicator_hide(app));
    EXPECT_FALSE(w->is_visible());
  });
  for (auto name : {"indicator://show", "indicator://hide"}) {
    auto ev = named(name);
    ASSERT_EQ(ev.size(), 1u) << name;
    EXPECT_EQ(ev[0].payload, Json::object());
    EXPECT_EQ(ev[0].target, "recording-indicator");
    EXPECT_EQ(ev[0].recipients, (std::vector<std::string>{"recording-indicator"}));
  }
}

TEST_F(PanelsTest, IndicatorWithoutItsWindow) {
  run_app(
      [&](const fw::AppHandle& app) {
        auto r = indicator::indicator_show(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "indicator window not found");
        EXPECT_TRUE(indicator::indicator_hide(app));
      },
      without("recording-indicator"));
  EXPECT_TRUE(named("indicator://show").empty());
  auto hide = named("indicator://hide");
  ASSERT_EQ(hide.size(), 1u);  // sent even though no window receives it
  EXPECT_EQ(hide[0].target, "recording-indicator");
  EXPECT_TRUE(hide[0].recipients.empty());
}

}  // namespace
}  // namespace korvale::test
