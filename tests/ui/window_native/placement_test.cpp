// Placement rules: overlap, clamp, centre and the active monitor.
#include <gtest/gtest.h>

#include "modules/ui/window/placement.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace pl = window::placement;
namespace pt = platform::testing;

fw::Monitor::Area area(int32_t x, int32_t y, uint32_t w, uint32_t h) { return {{x, y}, {w, h}}; }

fw::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  fw::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.work_area = area(x, y, w, h);
  return m;
}

TEST(Placement, OverlapTable) {
  struct Case {
    const char* name;
    fw::PhysicalPosition pos;
    fw::PhysicalSize size;
    fw::Monitor::Area area;
    bool enough;
  } cases[] = {
      {"exactly 200x200", {1720, 880}, {400, 400}, area(0, 0, 1920, 1080), true},
      {"200x199", {1720, 881}, {400, 400}, area(0, 0, 1920, 1080), false},
      {"touching edge only", {1920, 0}, {400, 400}, area(0, 0, 1920, 1080), false},
      {"far left, negative", {-5000, 0}, {400, 400}, area(0, 0, 1920, 1080), false},
      // 60,000 × 60,000 px overlap = 3.6e9: overflows 32-bit arithmetic.
      {"60000-px window", {0, 0}, {60000, 60000}, area(0, 0, 60000, 60000), true},
      {"huge window past the area", {-2000000000, -2000000000}, {4000000000u, 4000000000u}, area(0, 0, 1920, 1080),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::overlaps_enough(c.pos, c.size, c.area), c.enough) << c.name;
}

TEST(Placement, ClampAndCentre) {
  auto a = area(100, 50, 1000, 800);
  // Too wide: clamped to the left edge, centred left of it.
  EXPECT_EQ(pl::clamped_into({5000, 5000}, {1200, 300}, a), (fw::PhysicalPosition{100, 550}));
  EXPECT_EQ(pl::centred_in({1201, 300}, a), (fw::PhysicalPosition{0, 300}));  // -201/2 truncates to -100
  EXPECT_EQ(pl::clamped_into({-300, 10}, {200, 900}, a), (fw::PhysicalPosition{100, 50}));
  // Huge sizes neither overflow nor wrap.
  EXPECT_EQ(pl::centred_in({60000, 60000}, a), (fw::PhysicalPosition{100 - 29500, 50 - 29600}));
  auto c = pl::centred_in({4000000000u, 4000000000u}, area(0, 0, 1920, 1080));
  EXPECT_LT(c.x, 0);
  EXPECT_LT(c.y, 0);
}

TEST(Placement, ActiveMonitorRule) {
  // Two displays of different heights: (1950, 1200) lies between them.
  std::vector<fw::Monitor> ms = {monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)};
  ms[0].name = "primary";
  ms[1].name = "tall";
  auto primary = ms[0];
  EXPECT_EQ(pl::pick_active_monitor(fw::PhysicalPoint{2000, 1200}, ms, primary, ms)->name, "tall");
  EXPECT_EQ(pl::pick_active_monitor(fw::PhysicalPoint{1919.5, 1079.5}, ms, primary, ms)->name, "primary");
  EXPECT_EQ(pl::pick_active_monitor(fw::PhysicalPoint{100, 1200}, ms, primary, ms)->name, "primary");  // on none
  EXPECT_EQ(pl::pick_active_monitor(std::nullopt, ms, std::nullopt, ms)->name, "primary");  // first of fresh list
  EXPECT_FALSE(pl::pick_active_monitor(fw::PhysicalPoint{1, 1}, std::nullopt, std::nullopt, {}));
}

class PlacementOnDesktop : public testsupport::StoreAppFixture {};

TEST_F(PlacementOnDesktop, WindowsAreBroughtOntoVisibleDisplays) {
  ASSERT_TRUE(pt::set_layout_json(Json::parse(R"({"screens":[
      {"x":0,"y":0,"width":1920,"height":1080,"visible":{"x":0,"y":25,"width":1920,"height":1055}},
      {"x":1920,"y":0,"width":1280,"height":800}], "pointer":{"x":2000,"y":100}})")));
  run_app([&](const fw::AppHandle& app) {
    auto w = app.window("main");
    auto size = *w->outer_size();

    // Off every display: clamped into the display under the pointer.
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{9000, -4000}));
    ASSERT_TRUE(pl::ensure_window_visible(*w));
    EXPECT_EQ(*w->outer_position(), (fw::PhysicalPosition{int32_t(3200 - size.width), 0}));

    // Visible on the first display: ensure_window_visible leaves it, while
    // ensure_window_on_active_display centres it under the pointer.
    ASSERT_TRUE(w->set_position(fw::PhysicalPosition{100, 100}));
    ASSERT_TRUE(pl::ensure_window_visible(*w));
    EXPECT_EQ(*w->outer_position(), (fw::PhysicalPosition{100, 100}));
    ASSERT_TRUE(pl::ensure_window_on_active_display(*w));
    auto centred = fw::PhysicalPosition{int32_t(1920 + (1280 - int32_t(size.width)) / 2),
                                        int32_t((800 - int32_t(size.height)) / 2)};
    EXPECT_EQ(*w->outer_position(), centred);
    ASSERT_TRUE(pl::ensure_window_on_active_display(*w));  // enough overlap now: stays
    EXPECT_EQ(*w->outer_position(), centred);

    // Recentre on the first display whatever the overlap (its work area).
    pt::set_pointer({10, 10});
    ASSERT_TRUE(pl::recenter_window_on_cursor(*w));
    EXPECT_EQ(*w->outer_position(), (fw::PhysicalPosition{int32_t((1920 - int32_t(size.width)) / 2),
                                                          int32_t(25 + (1055 - int32_t(size.height)) / 2)}));
  });
}

}  // namespace
}  // namespace korvale::test
