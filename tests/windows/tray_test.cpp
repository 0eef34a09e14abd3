#include <gtest/gtest.h>

#include "framework/tray.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

using fw::TrayIconEvent;
using TrayTest = testsupport::AppFixture;

fw::Image solid(uint32_t w, uint32_t h, uint8_t v) { return fw::Image{w, h, std::vector<uint8_t>(w * h * 4, v)}; }

TEST_F(TrayTest, IconIsRequired) {
  run_app([](const fw::AppHandle& app) {
    auto r = fw::TrayIconBuilder("korvale-tray").tooltip("Korvale").build(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tray icon `korvale-tray` needs an icon");
    EXPECT_EQ(app.tray_by_id("korvale-tray"), nullptr);
    // A pixel buffer that does not match its size is refused as well.
    EXPECT_FALSE(fw::TrayIconBuilder("korvale-tray").icon(fw::Image{32, 32, {1, 2, 3}}).build(app));
    EXPECT_EQ(app.tray_by_id("korvale-tray"), nullptr);
  });
}

TEST_F(TrayTest, BuiltIconCanBeFoundChangedAndClicked) {
  // A primary screen at scale 2 so physical values are visible.
  ASSERT_TRUE(platform::testing::set_layout_text(R"([{"x":0,"y":0,"width":1512,"height":982,"scale":2}])"));
  run_app([](const fw::AppHandle& app) {
    std::vector<TrayIconEvent> events;
    auto built = fw::TrayIconBuilder("korvale-tray")
                     .icon(*app.default_window_icon())
                     .tooltip("Korvale")
                     .on_event([&](const fw::AppHandle& a, fw::TrayIcon&, const TrayIconEvent& ev) {
                       EXPECT_TRUE(a.on_main_thread());
                       events.push_back(ev);
                     })
                     .build(app);
    ASSERT_TRUE(built) << built.error();
    auto icon = app.tray_by_id("korvale-tray");
    ASSERT_EQ(icon, *built);
    EXPECT_EQ(icon->tooltip(), "Korvale");
    EXPECT_EQ(icon->icon(), app.default_window_icon());
    EXPECT_FALSE(fw::TrayIconBuilder("korvale-tray").icon(solid(2, 2, 0)).build(app));  // id in use

    // Changing the icon; a broken image changes nothing.
    ASSERT_TRUE(icon->set_icon(solid(512, 512, 7)));
    EXPECT_EQ(icon->icon()->width, 512u);
    EXPECT_FALSE(icon->set_icon(fw::Image{4, 4, {}}));
    EXPECT_EQ(icon->icon()->width, 512u);
    ASSERT_TRUE(icon->set_tooltip("Other"));
    EXPECT_EQ(platform::testing::status_item("korvale-tray")->tooltip(), "Other");

    // Clicks reach the handler with button, state and the icon rectangle.
    ASSERT_TRUE(platform::testing::click_status_item("korvale-tray", fw::MouseButton::Left, fw::MouseButtonState::Down));
    ASSERT_TRUE(platform::testing::click_status_item("korvale-tray", fw::MouseButton::Left, fw::MouseButtonState::Up,
                                                     platform::Point{1400, 10}));
    // The click moved the pointer; the app's cursor position agrees.
    EXPECT_EQ(app.cursor_position().value(), (fw::PhysicalPoint{2800, 20}));
    ASSERT_TRUE(platform::testing::click_status_item("korvale-tray", fw::MouseButton::Right, fw::MouseButtonState::Up));
    EXPECT_FALSE(platform::testing::click_status_item("other", fw::MouseButton::Left, fw::MouseButtonState::Up));
    ASSERT_EQ(events.size(), 3u);
    auto rect = icon->rect().value().value();
    EXPECT_EQ(events[1].kind, TrayIconEvent::Click);
    EXPECT_EQ(events[1].id, "korvale-tray");
    EXPECT_EQ(events[0].button_state, fw::MouseButtonState::Down);
    EXPECT_EQ(events[1].button_state, fw::MouseButtonState::Up);
    EXPECT_EQ(events[2].button, fw::MouseButton::Right);
    EXPECT_EQ(events[1].position, (fw::PhysicalPoint{2800, 20}));
    EXPECT_EQ(events[1].rect, rect);
    EXPECT_EQ(rect.position.y, 0);
    EXPECT_EQ(rect.size.height, 48u);  // 24 points at scale 2
  });
}

}  // namespace
}  // namespace korvale::test
