// The tray icon, its click handler and the tray popover.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/tray.hpp"
#include "modules/ui/tray/tray.hpp"
#include "modules/ui/window/tray_popover.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace tp = window::tray_popover;
using fw::MouseButton;
using fw::MouseButtonState;
namespace pt = platform::testing;

// Each app has its own monitor cell; the desktop's monitors go with the
// fixture's reset.
class TrayTest : public testsupport::AppFixture {
 protected:

  // How often the popover was shown so far.
  int shown() { return static_cast<int>(named(tp::SHOWN_EVENT).size()); }

  // Runs posted main-thread work until `done` holds.
  static void drain(const fw::AppHandle& app, std::function<bool()> done) { app.main_loop().drain_until(done); }

  static std::shared_ptr<fw::Window> popover(const fw::AppHandle& app) { return app.window("tray-popover"); }
};

TEST_F(TrayTest, InstallBuildsTheIconAndNeedsTheWindowIcon) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(tray::install(app));
    auto icon = app.tray_by_id("korvale-tray");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tooltip(), "Korvale");
    EXPECT_EQ(icon->icon(), app.default_window_icon());
    EXPECT_FALSE(icon->icon_is_template());
    // A second install: the framework's refusal comes back unchanged.
    EXPECT_FALSE(tray::install(app));
  });
  fw::Config no_icon = fw::korvale_config();
  no_icon.default_window_icon.reset();
  run_app(
      [&](const fw::AppHandle& app) {
        auto r = tray::install(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "missing window icon");
        EXPECT_FALSE(app.tray_by_id("korvale-tray"));
        EXPECT_TRUE(tray::tray_set_mode(app, "cloud"));  // no icon: silent no-op
      },
      no_icon);
}

TEST_F(TrayTest, OnlyALeftReleaseOpensThePopover) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(tray::install(app));
    struct Case {
      const char* what;
      std::function<bool()> send;
    };
    auto other = [](platform::StatusItemEvent::Kind k) {
      platform::StatusItemEvent ev;
      ev.kind = k;
      return pt::send_status_item_event("korvale-tray", ev);
    };
    const Case cases[] = {
        {"right release", [] { return pt::click_status_item("korvale-tray", MouseButton::Right, MouseButtonState::Up); }},
        {"middle release", [] { return pt::click_status_item("korvale-tray", MouseButton::Middle, MouseButtonState::Up); }},
        {"left press", [] { return pt::click_status_item("korvale-tray", MouseButton::Left, MouseButtonState::Down); }},
        {"double click", [&] { return other(platform::StatusItemEvent::DoubleClick); }},
        {"enter", [&] { return other(platform::StatusItemEvent::Enter); }},
        {"move", [&] { return other(platform::StatusItemEvent::Move); }},
        {"leave", [&] { return other(platform::StatusItemEvent::Leave); }},
    };
    for (auto& c : cases) {
      ASSERT_TRUE(c.send()) << c.what;
      EXPECT_FALSE(popover(app)->is_visible()) << c.what;
      EXPECT_EQ(pt::global_mouse_monitor_count(), 0u) << c.what;
    }

    // Two left clicks: open (monitor, event), then close (monitor removed).
    ASSERT_TRUE(pt::click_status_item("korvale-tray", MouseButton::Left, MouseButtonState::Up));
    EXPECT_TRUE(popover(app)->is_visible());
    EXPECT_TRUE(popover(app)->native().value()->is_key_window());
    EXPECT_EQ(pt::global_mouse_monitor_count(), 1u);
    EXPECT_NE(tp::monitor_id(app).load(), 0u);
    ASSERT_TRUE(pt::click_status_item("korvale-tray", MouseButton::Left, MouseButtonState::Up));
    drain(app, [&] { return !popover(app)->is_visible(); });
    EXPECT_FALSE(popover(app)->is_visible());
    EXPECT_EQ(pt::global_mouse_monitor_count(), 0u);
    EXPECT_EQ(tp::monitor_id(app).load(), 0u);
  });
  EXPECT_EQ(shown(), 1);
}

TEST_F(TrayTest, PopoverPlacementUnderTheIcon) {
  // 3024 × 1964 pixels at scale 2; work area (0, 74, 3024, 1890).
  ASSERT_TRUE(pt::set_layout_text(
      R"([{"x":0,"y":0,"width":1512,"height":982,"scale":2,"visible":{"x":0,"y":37,"width":1512,"height":945}}])"));
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(tray::install(app));
    struct Case {
      double pointer_x;  // logical
      fw::PhysicalPosition want;
    } cases[] = {{1500, {2480, 86}}, {50, {16, 86}}, {756, {1512 - 264, 86}}};
    for (auto& c : cases) {
      ASSERT_TRUE(pt::click_status_item("korvale-tray", MouseButton::Left, MouseButtonState::Up,
                                        platform::Point{c.pointer_x, 5}));
      EXPECT_EQ(popover(app)->outer_position().value(), c.want) << c.pointer_x;
      tp::hide_and_unmonitor(app);
    }
  });
}

TEST(TrayPlacement, NarrowAreaAndNoMonitor) {
  fw::Monitor narrow;
  narrow.size = {300, 800};
  narrow.position = {1000, 0};
  narrow.work_area = {{1000, 20}, {200, 780}};
  narrow.scale_factor = 1;
  // Work area narrower than popover plus margins: the left limit.
  EXPECT_EQ(tp::popover_position(1100, narrow, 1), (fw::PhysicalPosition{1008, 26}));
  // No monitor: centred on the anchor with the window's own scale.
  EXPECT_EQ(tp::popover_position(700, std::nullopt, 2), (fw::PhysicalPosition{700 - 264, 12}));
  // The monitor holding the anchor; y is checked only when known.
  std::vector<fw::Monitor> ms{narrow};
  EXPECT_TRUE(tp::monitor_for_anchor(ms, 1299, 799));
  EXPECT_FALSE(tp::monitor_for_anchor(ms, 1300, 10));
  EXPECT_FALSE(tp::monitor_for_anchor(ms, 1100, 800));
  EXPECT_TRUE(tp::monitor_for_anchor(ms, 1100, std::nullopt));
}

TEST_F(TrayTest, OutsideClickClosesAndMonitorIsNeverDoubled) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(tray::install(app));
    ASSERT_TRUE(tp::tray_popover_show_at(app, 100));
    EXPECT_EQ(pt::post_global_mouse_event({platform::MouseEventType::RightMouseDown, {5, 5}}), 1u);
    EXPECT_FALSE(popover(app)->is_visible());
    EXPECT_EQ(pt::global_mouse_monitor_count(), 0u);

    // Hidden behind the monitor's back: the next click shows it again without
    // a second monitor.
    ASSERT_TRUE(tp::tray_popover_show_at(app, 100));
    ASSERT_TRUE(popover(app)->hide());
    ASSERT_TRUE(pt::click_status_item("korvale-tray", MouseButton::Left, MouseButtonState::Up));
    EXPECT_TRUE(popover(app)->is_visible());
    EXPECT_EQ(pt::global_mouse_monitor_count(), 1u);
    // A mouse-up is not in the mask.
    EXPECT_EQ(pt::post_global_mouse_event({platform::MouseEventType::LeftMouseUp, {5, 5}}), 0u);
    tp::hide_and_unmonitor(app);

    // A refused monitor: the popover opens and stays open.
    pt::refuse_global_mouse_monitors(true);
    ASSERT_TRUE(tp::tray_popover_show_at(app, 100));
    EXPECT_EQ(tp::monitor_id(app).load(), 0u);
    EXPECT_TRUE(popover(app)->is_visible());
  });
  EXPECT_EQ(shown(), 4);  // every successful show, also the one without a monitor
}

TEST_F(TrayTest, PopoverCommands) {
  run_app([&](const fw::AppHandle& app) {
    for (auto [asked, want] : {std::pair{12.0, 40u}, {500.0, 500u}, {40.0, 40u}}) {
      ASSERT_TRUE(tp::tray_popover_set_height(app, asked));
      EXPECT_EQ(popover(app)->inner_size().value(), (fw::PhysicalSize{264, want})) << asked;
    }
    // Refused before anything narrows them; the size stays.
    for (double bad : {std::nan(""), 1e308, 0.0, -5.0}) {
      auto r = tp::tray_popover_set_height(app, bad);
      ASSERT_FALSE(r) << bad;
      EXPECT_TRUE(r.error().starts_with("invalid height: ")) << r.error();
      EXPECT_EQ(popover(app)->inner_size().value(), (fw::PhysicalSize{264, 40u}));
    }
    ASSERT_TRUE(tp::tray_popover_show_at(app, 100));
    ASSERT_TRUE(tp::tray_popover_hide(app));  // posted, not waited for
    drain(app, [&] { return !popover(app)->is_visible(); });
    EXPECT_FALSE(popover(app)->is_visible());
    EXPECT_EQ(pt::global_mouse_monitor_count(), 0u);
  });
  fw::Config no_popover = fw::korvale_config();
  std::erase_if(no_popover.windows, [](const fw::WindowDesc& d) { return d.label == "tray-popover"; });
  run_app(
      [&](const fw::AppHandle& app) {
        EXPECT_TRUE(tp::tray_popover_set_height(app, 100));
        EXPECT_FALSE(tp::tray_popover_is_visible(app));
        auto r = tp::tray_popover_show_at(app, 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "tray popover window not found");
        tp::hide_and_unmonitor(app);  // nothing, no error
      },
      no_popover);
}

TEST_F(TrayTest, SetModeSwitchesBetweenCloudAndTheWindowIcon) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(tray::install(app));
    auto icon = app.tray_by_id("korvale-tray");
    ASSERT_TRUE(tray::tray_set_mode(app, "Cloud"));
    EXPECT_EQ(icon->icon(), app.default_window_icon());
    ASSERT_TRUE(tray::tray_set_mode(app, "cloud"));
    auto img = icon->icon();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 512u);
    EXPECT_EQ(img->height, 512u);
    EXPECT_TRUE(img->valid());
    ASSERT_TRUE(tray::tray_set_mode(app, ""));
    EXPECT_EQ(icon->icon(), app.default_window_icon());
  });
}

TEST(CloudImage, IsAFullColourRgbaCloud) {
  auto img = tray::cloud_image();
  ASSERT_TRUE(img.valid());
  ASSERT_EQ(img.width, 512u);
  auto px = [&](uint32_t x, uint32_t y) { return &img.rgba[(size_t(y) * 512 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);      // transparent corner
  EXPECT_EQ(px(268, 300)[3], 255);  // opaque body
  // Not grey: the body is blue-tinted.
  EXPECT_GT(px(268, 300)[2], px(268, 300)[0]);
  EXPECT_EQ(img, tray::cloud_image());  // the same every time
}

}  // namespace
}  // namespace korvale::test
