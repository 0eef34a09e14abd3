// The main window on the desktop recorder: close, toggle, stored frame,
// modes, overlay mode and full screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "modules/ui/window/main_window.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace mw = window::main_window;
namespace p = platform;
namespace pt = platform::testing;
using Journal = std::vector<std::string>;

class MainWindowTest : public testsupport::StoreAppFixture {
 protected:
  static std::shared_ptr<p::NativeWindow> ns(const fw::AppHandle& app) { return *app.window("main")->native(); }
  static int count(const Journal& j, const std::string& entry) { return int(std::count(j.begin(), j.end(), entry)); }
};

TEST_F(MainWindowTest, CloseHidesWithOneFlush) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    int flushes = 0;
    app.listen("board://flush", [&](const Json& payload) {
      EXPECT_TRUE(payload.is_null());
      ++flushes;
    });
    auto w = app.window("main");
    ASSERT_TRUE(w->is_visible());
    pt::user_click_close(*ns(app));
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(w->is_closed());
    EXPECT_TRUE(mw::show_main_window(app));
    EXPECT_TRUE(w->is_visible() && *w->is_focused());

    // hide_main_window also flushes once.
    ASSERT_TRUE(mw::hide_main_window(app));
    EXPECT_EQ(flushes, 2);
    EXPECT_FALSE(mw::main_window_is_visible(app));
  });
}

TEST_F(MainWindowTest, FullScreenCloseHidesAfterTheExitResizeAndToolbarFollows) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    auto n = ns(app);
    int flushes = 0;
    app.listen("board://flush", [&](const Json&) { ++flushes; });
    pt::clear_journal(*n);
    ASSERT_TRUE(w->set_fullscreen(true));
    EXPECT_EQ(pt::journal(*n), (Journal{"toggleFullScreen true", "fullscreen frame 0,0,1920,1080", "toolbar setVisible false"}))
;
    auto stored_before = store(app)->entries();

    pt::user_click_close(*n);
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(*w->is_fullscreen());
    EXPECT_FALSE(w->is_visible());
    EXPECT_FALSE(mw::hide_after_fullscreen_exit_pending(app));
    EXPECT_EQ(count(pt::journal(*n), "toolbar setVisible true"), 1);
    EXPECT_EQ(count(pt::journal(*n), "toolbar setVisible false"), 1);
    // Sizes in full screen are not stored.
    EXPECT_FALSE(stored_before.contains("window.w") && stored_before["window.w"] == 1920.0);
  });
}

TEST_F(MainWindowTest, StaleHideFlagDoesNotHideOnALaterResize) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    auto n = ns(app);
    // The window already covers the screen: going in and out of full screen
    // changes no size, so no resize ends the pending hide.
    pt::user_set_frame(*n, p::Rect{0, 0, 1920, 1080});
    ASSERT_TRUE(w->set_fullscreen(true));
    ASSERT_TRUE(mw::hide_main_window(app));
    EXPECT_FALSE(*w->is_fullscreen());
    // A later, unrelated resize must not hide the window.
    ASSERT_TRUE(w->is_visible());
    pt::user_set_frame(*n, p::Rect{100, 100, 900, 700});
    EXPECT_TRUE(w->is_visible());
    EXPECT_FALSE(mw::hide_after_fullscreen_exit_pending(app));
  });
}

TEST_F(MainWindowTest, ToggleSequence) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    pt::activate_other_application();  // visible, not focused
    ASSERT_TRUE(w->is_visible());
    ASSERT_FALSE(*w->is_focused());
    ASSERT_TRUE(mw::toggle_window(app));  // focus only
    EXPECT_TRUE(w->is_visible() && *w->is_focused());
    ASSERT_TRUE(mw::toggle_window(app));  // hide
    EXPECT_FALSE(w->is_visible());
    ASSERT_TRUE(mw::toggle_window(app));  // show and focus
    EXPECT_TRUE(w->is_visible() && *w->is_focused());
  });
}

TEST_F(MainWindowTest, StoredFrameIsRestoredOnlyWhenValid) {
  struct Case {
    const char* name;
    Json x, y, w, h;
    bool position_restored, size_restored;
  } cases[] = {
      {"integers and a valid size", 300, 200, 1000.0, 700.0, true, true},
      {"fractional x", 120.5, 200, 1000.0, 700.0, false, true},
      {"string y", 300, "200", 1000, 700, false, true},
      {"too narrow", 300, 200, 759.0, 700.0, true, false},
      {"beyond 32 bits", int64_t(1) << 40, 200, 1000.0, 700.0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_app([&](const fw::AppHandle& app) {
      auto s = store(app);
      s->clear();
      s->set("window.x", c.x);
      s->set("window.y", c.y);
      s->set("window.w", c.w);
      s->set("window.h", c.h);
      auto w = app.window("main");
      auto before_pos = *w->outer_position();
      auto before_size = *w->inner_size();
      ASSERT_TRUE(mw::install(app));
      if (c.position_restored)
        EXPECT_EQ(*w->outer_position(), (fw::PhysicalPosition{300, 200}));
      else
        EXPECT_EQ(*w->outer_position(), before_pos);
      if (c.size_restored)
        EXPECT_EQ(*w->inner_size(), (fw::PhysicalSize{1000, 700}));
      else
        EXPECT_EQ(*w->inner_size(), before_size);
      // The start-up resize stores the same size again; nothing else changes.
      EXPECT_EQ(s->get("window.x"), c.x);
    });
  }
}

TEST_F(MainWindowTest, OffScreenPositionIsCorrectedAtStartUp) {
  run_app([&](const fw::AppHandle& app) {
    auto s = store(app);
    s->set("window.x", 8000);
    s->set("window.y", 6000);
    ASSERT_TRUE(mw::install(app));
    auto pos = *app.window("main")->outer_position();
    auto size = *app.window("main")->outer_size();
    EXPECT_EQ(pos, (fw::PhysicalPosition{int32_t(1920 - size.width), int32_t(1080 - size.height)}));
  });
}

TEST_F(MainWindowTest, MovesAndUserResizesAreStoredAndWritten) {
  // Scale 2: physical positions double, logical sizes may be fractional.
  ASSERT_TRUE(pt::set_layout_json(Json::parse(R"([{"x":0,"y":0,"width":1920,"height":1080,"scale":2}])")));
  std::filesystem::path file;
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto s = store(app);
    file = s->path();
    pt::user_set_frame(*ns(app), p::Rect{40, 60, 900.5, 700});
    EXPECT_EQ(s->get("window.x"), Json(80));
    EXPECT_TRUE(s->get("window.x")->is_number_integer());
    EXPECT_EQ(s->get("window.y"), Json(120));
    EXPECT_EQ(s->get("window.w"), Json(900.5));
    EXPECT_TRUE(s->get("window.w")->is_number_float());
    EXPECT_EQ(s->get("window.h"), Json(700.0));
    // Written by the store on its own shortly after (about 100 ms).
    Json on_disk;
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(file);
      if (in) {
        on_disk = Json::parse(in, nullptr, false);
        if (on_disk.is_object() && on_disk.contains("window.w")) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(on_disk.is_object());
    EXPECT_EQ(on_disk["window.w"], Json(900.5));
    // Below 759 × 599: not stored (the minimum size snaps it back anyway).
    s->set("window.w", 1234.0);
    pt::user_set_frame(*ns(app), p::Rect{40, 60, 700, 500});
    EXPECT_NE(s->get("window.w"), Json(700.0));
  });
}

TEST_F(MainWindowTest, OnboardingAndAnnotationSizes) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    auto s = store(app);
    s->set("window.w", 1200.0);
    s->set("window.h", 600.0);

    struct Step {
      bool onboarding, active;
      fw::PhysicalSize expected;
    } steps[] = {
        {true, true, {940, 640}},     // onboarding
        {true, false, {1200, 600}},   // back to the stored size
        {false, true, {1200, 680}},   // annotation raises each side separately
        {false, false, {1200, 600}},
    };
    for (const auto& st : steps) {
      auto r = st.onboarding ? mw::set_onboarding_mode(app, st.active) : mw::set_annotation_mode(app, st.active);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*w->inner_size(), st.expected);
      // The stored size is untouched by the program's own resizes.
      EXPECT_EQ(s->get("window.w"), Json(1200.0));
      EXPECT_EQ(s->get("window.h"), Json(600.0));
    }
    // Nothing is stored: default sizes.
    s->clear();
    ASSERT_TRUE(mw::set_annotation_mode(app, true));
    EXPECT_EQ(*w->inner_size(), (fw::PhysicalSize{960, 680}));
    ASSERT_TRUE(mw::set_onboarding_mode(app, false));
    EXPECT_EQ(*w->inner_size(), (fw::PhysicalSize{760, 600}));
    // In full screen the modes do nothing.
    ASSERT_TRUE(w->set_fullscreen(true));
    auto fs_size = *w->inner_size();
    ASSERT_TRUE(mw::set_onboarding_mode(app, true));
    EXPECT_EQ(*w->inner_size(), fs_size);
  });
}

TEST_F(MainWindowTest, ProgrammaticSizeMarker) {
  run_app([&](const fw::AppHandle& app) {
    mw::mark_programmatic(app, 940, 640);
    EXPECT_FALSE(mw::consume_programmatic(app, 942, 640));  // 2 points off: not it
    EXPECT_TRUE(mw::consume_programmatic(app, 941.5, 638.5));
    EXPECT_FALSE(mw::consume_programmatic(app, 940, 640));  // consumed once
  });
}

TEST_F(MainWindowTest, OverlayModeAndItsRestorationOnFocusLoss) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    auto n = ns(app);
    const uint64_t style = n->style_mask();
    ASSERT_TRUE(mw::show_main_window_overlay(app));
    EXPECT_EQ(n->level(), 101);
    EXPECT_EQ(n->collection_behavior(), 0x101u);
    EXPECT_EQ(n->class_name(), "KorvaleKeyPanel");
    EXPECT_TRUE(mw::overlay_active(app));
    EXPECT_TRUE(w->is_visible() && *w->is_focused());

    pt::activate_other_application();  // focus lost
    EXPECT_EQ(n->level(), 0);
    EXPECT_EQ(n->collection_behavior(), 0x80u);
    EXPECT_EQ(n->class_name(), "NSWindow");
    EXPECT_EQ(n->style_mask(), style);
    EXPECT_FALSE(mw::overlay_active(app));

    // Focus lost without the flag changes nothing.
    ASSERT_TRUE(w->set_focus());
    pt::clear_journal(*n);
    pt::activate_other_application();
    EXPECT_EQ(pt::journal(*n), (Journal{"resignKeyWindow"}));
  });
}

TEST_F(MainWindowTest, MissingMainWindow) {
  fw::Config cfg = fw::korvale_config();
  cfg.windows.erase(cfg.windows.begin());
  run_app(
      [&](const fw::AppHandle& app) {
        auto i = mw::install(app);
        ASSERT_FALSE(i);
        EXPECT_EQ(i.error(), "webview not found");
        for (auto r : {mw::show_main_window(app), mw::toggle_window(app), mw::hide_main_window(app),
                       mw::recenter_main_window(app), mw::set_onboarding_mode(app, true),
                       mw::set_annotation_mode(app, false), mw::show_main_window_overlay(app)}) {
          ASSERT_FALSE(r);
          EXPECT_EQ(r.error(), "main window not found");
        }
        EXPECT_FALSE(mw::main_window_is_visible(app));
      },
      cfg);
}

TEST_F(MainWindowTest, CommandsFromWorkerThreads) {
  ASSERT_TRUE(pt::set_layout_json(Json::parse(R"({"screens":[
      {"x":0,"y":0,"width":1920,"height":1080},
      {"x":1920,"y":0,"width":1280,"height":800}], "pointer":{"x":2500,"y":400}})")));
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mw::install(app));
    auto w = app.window("main");
    // Async commands run on workers; the native effects hop to the main thread.
    auto r = on_worker(app, [app] { return mw::show_main_window_overlay(app); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ns(app)->level(), 101);
    r = on_worker(app, [app] { return mw::recenter_main_window(app); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ns(app)->level(), 0);
    EXPECT_FALSE(mw::overlay_active(app));
    auto pos = *w->outer_position();
    auto size = *w->outer_size();
    EXPECT_EQ(pos, (fw::PhysicalPosition{int32_t(1920 + (1280 - int32_t(size.width)) / 2),
                                         int32_t((800 - int32_t(size.height)) / 2)}));
  });
}

}  // namespace
}  // namespace korvale::test
