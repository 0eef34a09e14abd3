#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "platform/display_map/display_map.hpp"
#include "platform/testing.hpp"

namespace korvale::test {
namespace {

namespace pt = platform::testing;
using display_map::Bounds;

class DisplayMapTest : public ::testing::Test {
 protected:
  void SetUp() override { pt::reset(); }
  void TearDown() override { pt::reset(); }
};

// Screens: 1 primary 1920×1080 @1; 2 right of it at scale 2 (shared edge at
// x = 1920); 3 above the primary (negative y); 4 mirrors 2; 5…16 far away;
// a 17th screen that display_map ignores.
void two_scale_layout() {
  Json screens = Json::array();
  auto add = [&](uint32_t id, double x, double y, double w, double h, double scale) {
    screens.push_back({{"id", id}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"scale", scale}});
  };
  add(1, 0, 0, 1920, 1080, 1);
  add(2, 1920, 0, 1512, 982, 2);
  add(3, 0, -1080, 1920, 1080, 1);
  add(4, 1920, 0, 1512, 982, 2);
  for (uint32_t i = 5; i <= 16; ++i) add(i, 10000.0 * i, 0, 100, 100, 1);
  add(17, 500000, 0, 100, 100, 1);
  ASSERT_TRUE(pt::set_layout_json({{"screens", screens}}));
}

TEST_F(DisplayMapTest, MonitorsWindowsPointerAndOrdinalsAgree) {
  two_scale_layout();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    std::optional<uint32_t> ordinal;
  } cases[] = {
      {0, 0, 1},          {1919.5, 1079.9, 1}, {1920, 500, 2},   {1919.99, 0, 1},  // shared edge belongs right
      {3431.9, 981.9, 2}, {3432, 10, {}},      {500, 1080, {}},  {-0.5, 10, {}},
      {10, -5, 3},        {10, -1080, 3},      {10, -1080.5, {}}, {2000, 100, 2},  // mirror 4 loses to 2
      {160010, 50, 16},   {500050, 50, {}},    {nan, 10, {}},     {10, nan, {}},
  };
  auto displays = display_map::active_displays();
  ASSERT_EQ(displays.size(), 16u);
  EXPECT_EQ(displays[1].ordinal, 2u);
  EXPECT_EQ(displays[1].display_id, 2u);

  fw::WindowDesc d;
  d.label = "probe";
  d.width = d.height = 2;
  d.decorations = false;
  auto probe = fw::Window::create(d).value();
  auto monitors = fw::monitors_now();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    EXPECT_EQ(display_map::ordinal_containing(c.x, c.y), c.ordinal);
    auto b = display_map::display_bounds_containing(c.x, c.y);
    ASSERT_EQ(b.has_value(), c.ordinal.has_value());
    if (!c.ordinal || std::isnan(c.x) || std::isnan(c.y)) continue;
    EXPECT_EQ(*b, displays[*c.ordinal - 1].bounds);
    uint32_t id = displays[*c.ordinal - 1].display_id;

    // The pointer there, in physical pixels, lies on that display's monitor first.
    pt::set_pointer({c.x, c.y});
    auto cur = fw::cursor_position_now();
    const fw::Monitor* first = nullptr;
    for (const auto& m : monitors)
      if (m.contains(cur.x, cur.y)) {
        first = &m;
        break;
      }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, id);
    EXPECT_DOUBLE_EQ(cur.x, c.x * first->scale_factor);

    // A window centred on the point reports that monitor and its scale.
    ASSERT_TRUE(probe->set_position(fw::LogicalPosition{c.x - 1, c.y - 1}));
    auto cm = probe->current_monitor().value();
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->id, id);
    EXPECT_EQ(probe->scale_factor().value(), first->scale_factor);
    auto pos = probe->outer_position().value();
    EXPECT_EQ(pos.x, std::lround((c.x - 1) * first->scale_factor));
  }
}

TEST_F(DisplayMapTest, SingleDisplayEdgesAndReordering) {
  ASSERT_TRUE(pt::set_layout_text(R"([{"id":7,"x":0,"y":0,"width":1512,"height":982}])"));
  EXPECT_EQ(display_map::ordinal_containing(0, 0), 1u);
  EXPECT_EQ(display_map::ordinal_containing(1511.5, 981.9), 1u);
  EXPECT_EQ(display_map::ordinal_containing(1512, 500), std::nullopt);
  EXPECT_EQ(display_map::ordinal_containing(500, 982), std::nullopt);
  // Ordinals follow the list of the moment: removing a display moves the next one down.
  ASSERT_TRUE(pt::set_layout_text(
      R"([{"id":1,"x":0,"y":0,"width":100,"height":100},{"id":2,"x":100,"y":0,"width":100,"height":100},)"
      R"({"id":3,"x":200,"y":0,"width":100,"height":100}])"));
  EXPECT_EQ(display_map::ordinal_containing(250, 50), 3u);
  ASSERT_TRUE(pt::set_layout_text(
      R"([{"id":1,"x":0,"y":0,"width":100,"height":100},{"id":3,"x":200,"y":0,"width":100,"height":100}])"));
  EXPECT_EQ(display_map::ordinal_containing(250, 50), 2u);
}

TEST_F(DisplayMapTest, ListErrorGivesNoDisplays) {
  pt::fail_display_list(1001);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(display_map::active_displays().empty());
  EXPECT_EQ(display_map::ordinal_containing(0, 0), std::nullopt);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[korvale display_map] CGGetActiveDisplayList err=CGError(1001)\n"), std::string::npos);
}

}  // namespace
}  // namespace korvale::test
