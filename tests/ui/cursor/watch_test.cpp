#include <gtest/gtest.h>

#include "modules/ui/cursor/dock.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "platform/desktop.hpp"
#include "support/overlay_fixture.hpp"

namespace korvale::test {
namespace {

namespace cw = cursor::watch;
namespace hz = cursor::hot_zone;

class WatchTest : public OverlayTest {
 protected:
  // A visible pill on the default 1920×1080 screen: 1000 wide at x = 460.
  static std::shared_ptr<fw::Window> visible_pill(const fw::AppHandle& app) {
    window::overlay::configure_overlay_for_style(app, true);
    auto w = app.window("dictation-overlay");
    EXPECT_TRUE(w->show());
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{460, 0}));
    return w;
  }
  // One tick, waiting for the pass-through apply it started (if any).
  static void step(const fw::AppHandle& app, cw::WatchState& st) {
    auto out = cw::tick(app, st);
    if (out.apply) {
      ASSERT_TRUE(out.apply->join());
    }
  }
  static bool ignores(const fw::AppHandle& app) {
    return app.window("dictation-overlay")->native().value()->ignores_mouse_events();
  }
  // Lets posted main-thread work (the pointer shape) run.
  static void flush_main(const fw::AppHandle& app) { ASSERT_TRUE(app.run_on_main_thread([] {})); }
};

TEST_F(WatchTest, PillPassesClicksThroughExceptOverTheZones) {
  run_on_worker([&](const fw::AppHandle& app) {
    visible_pill(app);
    cw::WatchState st;
    platform::testing::set_pointer({500, 20});
    step(app, st);
    EXPECT_TRUE(ignores(app));
    EXPECT_EQ(cw::cells(app).click_through_applied.load(), cw::APPLIED_PASS_THROUGH);

    hz::zones(app).main.set(hz::Rect{20, 10, 100, 40});  // physical 480..580 × 10..50
    step(app, st);
    EXPECT_FALSE(ignores(app));  // within one tick
    EXPECT_EQ(cw::cells(app).click_through_applied.load(), cw::APPLIED_ACCEPT);

    hz::zones(app).main.set(std::nullopt);
    step(app, st);
    EXPECT_TRUE(ignores(app));
  });
}

TEST_F(WatchTest, ZoneEdgesAreHalfOpen) {
  struct Case {
    double px, py;
    bool inside;
  };
  const hz::Rect zone{20, 10, 100, 40};
  const Case cases[] = {{20, 10, true}, {119.9, 49.9, true}, {120, 20, false}, {50, 50, false}, {19.9, 20, false}};
  for (const auto& c : cases) EXPECT_EQ(hz::contains(zone, 0, 0, 1, c.px, c.py), c.inside) << c.px << "," << c.py;
  // Scale 2 with the overlay at (100, 0): the zone spans 140..340 × 20..100.
  EXPECT_TRUE(hz::contains(zone, 100, 0, 2, 140, 20));
  EXPECT_FALSE(hz::contains(zone, 100, 0, 2, 340, 50));

  run_on_worker([&](const fw::AppHandle& app) {
    visible_pill(app);
    hz::zones(app).main.set(zone);
    cw::WatchState st;
    platform::testing::set_pointer({460 + 120, 20});  // exactly on the right edge
    step(app, st);
    EXPECT_TRUE(ignores(app));
    EXPECT_FALSE(st.hover);
  });
  EXPECT_TRUE(events().empty());
}

TEST_F(WatchTest, HoverEntersOnceTracksEveryTickAndLeaves) {
  run_on_worker([&](const fw::AppHandle& app) {
    visible_pill(app);
    hz::zones(app).main.set(hz::Rect{20, 10, 100, 40});
    cw::WatchState st;
    platform::testing::set_pointer({500, 30});
    step(app, st);
    flush_main(app);
    EXPECT_EQ(platform::desktop().cursor(), platform::CursorShape::PointingHand);
    step(app, st);
    platform::testing::set_pointer({900, 500});
    step(app, st);
    flush_main(app);
    EXPECT_EQ(platform::desktop().cursor(), platform::CursorShape::Arrow);
    step(app, st);  // outside again: nothing more
  });
  const Json pos{{"x", 40.0}, {"y", 30.0}};
  auto evs = events();
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs[0].name, "dictate://cursor-pos");
  EXPECT_EQ(evs[0].payload, pos);
  EXPECT_EQ(evs[1].name, "dictate://hover-enter");
  EXPECT_TRUE(evs[1].payload.is_null());
  EXPECT_EQ(evs[2].name, "dictate://cursor-pos");
  EXPECT_EQ(evs[2].payload, pos);
  EXPECT_EQ(evs[3].name, "dictate://cursor-pos");
  EXPECT_TRUE(evs[3].payload.is_null());
  EXPECT_EQ(evs[4].name, "dictate://hover-leave");
}

TEST_F(WatchTest, HudZoneAcceptsClicksSilently) {
  run_on_worker([&](const fw::AppHandle& app) {
    visible_pill(app);
    hz::zones(app).hud.set(hz::Rect{0, 0, 50, 50});
    cw::WatchState st;
    platform::testing::set_pointer({470, 10});
    step(app, st);
    step(app, st);
    flush_main(app);
    EXPECT_FALSE(ignores(app));
    EXPECT_EQ(platform::desktop().cursor(), platform::CursorShape::Arrow);
  });
  EXPECT_TRUE(events().empty());
}

TEST_F(WatchTest, CardFollowsTheOverrideWhateverTheZones) {
  run_on_worker([&](const fw::AppHandle& app) {
    window::overlay::configure_overlay_for_style(app, false);
    cw::WatchState st;
    st.hover = true;
    step(app, st);
    EXPECT_FALSE(ignores(app));
    EXPECT_FALSE(st.hover);
    cw::cells(app).click_through_override = 0;  // hidden card
    hz::zones(app).main.set(hz::Rect{0, 0, 5000, 5000});
    step(app, st);
    EXPECT_TRUE(ignores(app));
  });
}

TEST_F(WatchTest, HiddenPillEmitsNothingAndDropsHover) {
  run_on_worker([&](const fw::AppHandle& app) {
    window::overlay::configure_overlay_for_style(app, true);
    hz::zones(app).main.set(hz::Rect{0, 0, 1000, 1000});
    platform::testing::set_pointer({500, 30});
    cw::WatchState st;
    st.hover = true;
    auto out = cw::tick(app, st);
    EXPECT_FALSE(out.apply);
    EXPECT_FALSE(st.hover);
  });
  EXPECT_TRUE(events().empty());
}

TEST_F(WatchTest, PillFollowsThePointerUnlessLocked) {
  ASSERT_TRUE(platform::testing::set_layout_json(
      Json{{"screens", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
                                    Json{{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 800}}})}}));
  run_on_worker([&](const fw::AppHandle& app) {
    auto w = visible_pill(app);
    cursor::watch::cells(app).overlay_up = true;
    cw::WatchState st;
    platform::testing::set_pointer({2000, 100});
    cursor::position::locked(app) = true;
    step(app, st);
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{460, 0}));
    cursor::position::locked(app) = false;
    step(app, st);
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{1920 + 140, 0}));
    EXPECT_EQ(w->outer_size().value(), (fw::PhysicalSize{1000, 800}));
  });
}

TEST_F(WatchTest, DockHeightGoesOutWhenFirstSampledOrChanged) {
  platform::testing::set_window_list(std::vector<platform::WindowInfo>{{"Dock", 20, {400, 1000, 1000, 80}}});
  run_on_worker([&](const fw::AppHandle& app) {
    visible_pill(app);
    cursor::watch::cells(app).overlay_up = true;
    platform::testing::set_pointer({500, 500});
    cw::WatchState st;
    for (int i = 0; i < 6; ++i) step(app, st);  // samples on ticks 1, 3, 6
    platform::testing::set_window_list(std::nullopt);
    for (int i = 0; i < 3; ++i) step(app, st);  // tick 9: no Dock any more
    cursor::watch::cells(app).overlay_up = false;
    step(app, st);
    EXPECT_FALSE(st.dock_sampled);
    cursor::watch::cells(app).overlay_up = true;
    step(app, st);  // dictation mode back on: emitted again, unchanged or not
  });
  std::vector<Json> heights;
  int debug = 0;
  for (auto& e : events()) {
    if (e.name == "dictate://dock-height") heights.push_back(e.payload);
    if (e.name == "dictate://dock-debug") ++debug;
  }
  EXPECT_EQ(heights, (std::vector<Json>{Json{{"height", 80}}, Json{{"height", 0}}, Json{{"height", 0}}}));
  EXPECT_EQ(debug, 5);
}

TEST_F(WatchTest, AppliesAreCoalescedWhileOneIsInFlight) {
  run_app([&](const fw::AppHandle& app) {
    window::overlay::configure_overlay_for_style(app, false);
    // The main thread is busy here, so the first apply waits for it.
    auto first = cw::converge_click_through(app, false);
    ASSERT_TRUE(first);
    EXPECT_FALSE(cw::converge_click_through(app, false));
    EXPECT_FALSE(cw::converge_click_through(app, true));
    ASSERT_TRUE(app.block_on(first->receiver()));
    EXPECT_EQ(cw::cells(app).click_through_applied.load(), cw::APPLIED_ACCEPT);
    EXPECT_FALSE(cw::converge_click_through(app, false));  // already applied
  });
}

TEST_F(WatchTest, FailedApplyIsRetriedNextTick) {
  auto app = run_app([](const fw::AppHandle&) {});
  ASSERT_TRUE(app);  // the run has drained: every apply fails or is dropped unrun
  auto h = *app;
  cw::cells(h).click_through_override = 1;
  cw::WatchState st;
  for (int i = 0; i < 2; ++i) {
    auto out = cw::tick(h, st);
    ASSERT_TRUE(out.apply) << i;  // a fresh attempt on each tick
    (void)out.apply->join();
    EXPECT_EQ(cw::cells(h).click_through_applied.load(), 0);
  }
}

TEST_F(WatchTest, WatcherStartsOnceAndEndsWithTheApplication) {
  start_watcher_ = true;
  std::optional<fw::WeakAppHandle> weak;
  run_on_worker([&](const fw::AppHandle& app) {
    weak = app.downgrade();
    EXPECT_FALSE(cw::cells(app).started);
    window::overlay::configure_overlay_for_style(app, false);  // starts the watcher
    EXPECT_TRUE(cw::cells(app).started);
    cw::start_pill_cursor_watch(app);  // no second thread
    // The running watcher keeps the card clickable on its own.
    EXPECT_TRUE(eventually([&] { return cw::cells(app).click_through_applied.load() == cw::APPLIED_ACCEPT; }));
    EXPECT_FALSE(app.window("dictation-overlay")->native().value()->ignores_mouse_events());
  });
  // The application is gone: the thread ends and holds nothing of it.
  EXPECT_TRUE(eventually([&] { return !weak->upgrade(); }));
}

}  // namespace
}  // namespace korvale::test
