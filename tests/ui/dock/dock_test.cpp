#include <gtest/gtest.h>

#include <thread>

#include "modules/ui/cursor/dock.hpp"
#include "support/overlay_fixture.hpp"

namespace korvale::test {
namespace {

namespace dock = cursor::dock;
using platform::Rect;
using platform::WindowInfo;

class DockTest : public OverlayTest {
 protected:
  // The default screen (1920×1080 at scale 1) with a visible frame that
  // leaves `gap` points at the bottom (and 25 for the menu bar).
  static void screen_with_gap(double gap) {
    platform::Screen s;
    s.id = 1;
    s.frame = {0, 0, 1920, 1080};
    s.visible_frame = {0, 25, 1920, 1080 - 25 - gap};
    platform::testing::set_screens({s});
  }
  static fw::Monitor main_monitor() { return fw::monitor_from_screen(platform::desktop().screens().front()); }
};

TEST_F(DockTest, SampleTable) {
  struct Case {
    const char* name;
    std::optional<std::vector<WindowInfo>> windows;
    double gap;
    double height, raw_dock_window, raw_visible_frame;
  };
  const Case cases[] = {
      {"hidden automatically", std::vector<WindowInfo>{{"Dock", 20, {400, 1000, 1000, 80}}}, 0, 80, 80, 0},
      {"always shown", std::vector<WindowInfo>{{"Dock", 20, {400, 990, 1000, 90}}}, 70, 70, 90, 70},
      {"bottom too high", std::vector<WindowInfo>{{"Dock", 20, {400, 900, 1000, 80}}}, 70, 0, 0, 70},
      {"on another display", std::vector<WindowInfo>{{"Dock", 20, {2000, 1000, 1000, 80}}}, 0, 0, 0, 0},
      {"clamped", std::vector<WindowInfo>{{"Dock", 20, {400, 780, 1000, 300}}}, 0, 80, 200, 0},
      {"not the Dock", std::vector<WindowInfo>{{"Finder", 20, {400, 1000, 1000, 80}}, {"Dock", 0, {400, 1000, 1000, 80}}},
       0, 0, 0, 0},
      {"within 2 points", std::vector<WindowInfo>{{"Dock", 20, {400, 1000, 1000, 78}}}, 0, 80, 78, 0},
      {"no window list", std::nullopt, 70, 0, 0, 70},
  };
  run_on_worker([&](const fw::AppHandle& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      screen_with_gap(c.gap);
      platform::testing::set_window_list(c.windows);
      auto s = dock::effective_dock_sample_for_monitor(app, main_monitor(), 500);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.raw_dock_window, c.raw_dock_window);
      EXPECT_EQ(s.raw_visible_frame, c.raw_visible_frame);
      EXPECT_EQ(s.no_dock_window, c.raw_dock_window <= 0);
    }
  });
}

TEST_F(DockTest, RevealBandIsReportedOnly) {
  struct Case {
    double pointer_y, reveal;
  };
  const Case cases[] = {{1070, 80}, {1050, 0}, {1056, 80}, {1084, 80}, {1084.5, 0}};
  platform::testing::set_window_list(std::vector<WindowInfo>{{"Dock", 20, {400, 1000, 1000, 80}}});
  run_on_worker([&](const fw::AppHandle& app) {
    for (const auto& c : cases) {
      auto s = dock::effective_dock_sample_for_monitor(app, main_monitor(), c.pointer_y);
      EXPECT_EQ(s.raw_reveal, c.reveal) << c.pointer_y;
      EXPECT_EQ(s.height, 80) << c.pointer_y;
    }
  });
}

TEST_F(DockTest, PassEmitsHeightWhenFirstOrChangedAndDebugAlways) {
  platform::testing::set_window_list(std::vector<WindowInfo>{{"Dock", 20, {400, 1000, 1000, 80}}});
  run_on_worker([&](const fw::AppHandle& app) {
    window::overlay::configure_overlay_for_style(app, true);
    auto w = app.window("dictation-overlay");
    const fw::PhysicalPoint pointer{500, 1070};
    auto p1 = dock::sample_dock_for_pill(app, *w, pointer, true, 80);
    EXPECT_TRUE(p1.found);
    EXPECT_EQ(p1.last_height, 80);
    auto p2 = dock::sample_dock_for_pill(app, *w, pointer, false, 80);
    EXPECT_EQ(p2.last_height, 80);
    screen_with_gap(64.5);
    auto p3 = dock::sample_dock_for_pill(app, *w, pointer, false, 80);
    EXPECT_EQ(p3.last_height, 65);  // halves away from zero
    // The pill on no display: nothing at all.
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{-5000, -5000}));
    EXPECT_FALSE(dock::sample_dock_for_pill(app, *w, pointer, true, 65).found);
  });
  auto evs = events();
  std::vector<std::string> names;
  for (auto& e : evs) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"dictate://dock-height", "dictate://dock-debug", "dictate://dock-debug",
                                             "dictate://dock-height", "dictate://dock-debug"}));
  EXPECT_EQ(evs[0].payload, (Json{{"height", 80}}));
  EXPECT_EQ(evs[3].payload, (Json{{"height", 65}}));
  const Json& d = evs[1].payload;
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"height", "source", "raw_dock_window", "raw_visible_frame", "raw_reveal",
                                            "pill_monitor", "cursor_monitor", "cursor", "screens"}));
  EXPECT_EQ(d["source"], "dock-window");
  EXPECT_EQ(d["raw_reveal"], 80.0);
  EXPECT_EQ(d["pill_monitor"], (Json{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"scale", 1.0}}));
  EXPECT_TRUE(d["cursor_monitor"].is_object());
  EXPECT_EQ(d["cursor"], (Json{{"physical_x", 500.0}, {"physical_y", 1070.0}, {"logical_y_in_pill_monitor", 1070.0}}));
  ASSERT_EQ(d["screens"].size(), 1u);
  EXPECT_EQ(d["screens"][0]["frame"], (Json{{"x", 0.0}, {"y", 0.0}, {"w", 1920.0}, {"h", 1080.0}}));
  EXPECT_EQ(d["screens"][0]["top_left"], (Json{{"x", 0.0}, {"y", 0.0}}));
  EXPECT_EQ(d["screens"][0]["matches"], true);
}

TEST_F(DockTest, DebugScreensUseNativeFramesAndMatchThePillDisplay) {
  std::vector<platform::Screen> screens(2);
  screens[0].frame = screens[0].visible_frame = {0, 0, 1920, 1080};
  screens[1].frame = {1920, -200, 1280, 800};
  screens[1].visible_frame = {1920, -175, 1280, 705};
  auto entries = dock::debug_screens(screens, Rect{1920, -200, 1280, 800});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].matches);
  EXPECT_TRUE(entries[1].matches);
  EXPECT_EQ(entries[1].frame, (Rect{1920, 480, 1280, 800}));  // 1080 - (-200 + 800)
  EXPECT_EQ(entries[1].top_left_y, -200);
  EXPECT_EQ(dock::visible_frame_gap(screens, Rect{1920, -200, 1280, 800}), 70.0);
  EXPECT_EQ(dock::visible_frame_gap(screens, Rect{10, 10, 100, 100}), std::nullopt);
}

TEST_F(DockTest, MultiDisplayCountsScreensLargerThan100Points) {
  struct Case {
    const char* name;
    Json screens;
    bool expected;
  };
  const Case cases[] = {
      {"one", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}), false},
      {"virtual 100x100", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                       Json{{"x", 1920}, {"y", 0}, {"width", 100}, {"height", 100}}}),
       false},
      {"two", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                           Json{{"x", 1920}, {"y", 0}, {"width", 101}, {"height", 101}}}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::testing::set_layout_json(Json{{"screens", c.screens}}));
    run_on_worker([&](const fw::AppHandle& app) { EXPECT_EQ(dock::cursor_has_multi_display(app).value(), c.expected); });
  }
}

TEST_F(DockTest, MultiDisplayGivesUpOnABusyMainThread) {
  ASSERT_TRUE(platform::testing::set_layout_json(
      Json{{"screens", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                    Json{{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}})}}));
  run_app([&](const fw::AppHandle& app) {
    std::optional<Result<bool>> answer;
    // The main thread waits here without running posted work.
    std::thread([&] { answer = dock::cursor_has_multi_display(app); }).join();
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE(**answer);
    EXPECT_TRUE(dock::cursor_has_multi_display(app).value());  // answered inline on the main thread
  });
}

}  // namespace
}  // namespace korvale::test
