#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/display_registry.hpp"
#include "platform/testing.hpp"

namespace korvale::test {
namespace {

namespace p = platform;
namespace pt = platform::testing;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { pt::reset(); }
  void TearDown() override { pt::reset(); }
};

TEST_F(PlatformTest, DefaultDesktop) {
  auto s = p::desktop().screens();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].frame, (p::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(s[0].visible_frame, s[0].frame);
  EXPECT_EQ(s[0].scale, 1.0);
  EXPECT_EQ(s[0].ordinal, 1u);
  EXPECT_EQ(p::desktop().window_list()->size(), 0u);
}

TEST_F(PlatformTest, LayoutParsing) {
  auto ok = p::parse_layout_text(
      R"({"screens":[{"id":5,"name":"Built-in","frame":[0,0,1512,982],"scale":2,)"
      R"("visible":{"x":0,"y":25,"width":1512,"height":887}},{"x":-1920,"y":0,"width":1920,"height":1080}],)"
      R"("pointer":{"x":3,"y":4}})");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->screens.size(), 2u);
  EXPECT_EQ(ok->screens[0].id, 5u);
  EXPECT_EQ(ok->screens[0].visible_frame, (p::Rect{0, 25, 1512, 887}));
  EXPECT_EQ(ok->screens[1].id, 2u);
  EXPECT_EQ(ok->screens[1].scale, 1.0);
  EXPECT_EQ(ok->pointer, (p::Point{3, 4}));

  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"{", "screen layout: not valid JSON"},
      {R"({"pointer":{"x":1,"y":1}})", "screen layout: missing \"screens\""},
      {R"([{"x":0,"y":0,"width":0,"height":10}])", "screen layout: screen 1: width and height must be positive"},
      {R"([{"x":0,"y":0,"width":10}])", "screen layout: screen 1: missing \"height\""},
      {R"([{"x":0,"y":0,"width":10,"height":10,"scale":0}])", "screen layout: screen 1: \"scale\" must be positive"},
      {R"([{"id":1,"x":0,"y":0,"width":1,"height":1},{"id":1,"x":1,"y":0,"width":1,"height":1}])",
       "screen layout: screen 2: duplicate id 1"},
  };
  for (const auto& b : bad) {
    auto r = p::parse_layout_text(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error(), b.error);
  }
  // A refused layout leaves the desktop unchanged.
  EXPECT_FALSE(pt::set_layout_text(bad[2].text));
  EXPECT_EQ(p::desktop().screens().size(), 1u);
}

TEST_F(PlatformTest, LayoutChangesReachTheReconfigurationObserversPerChangedScreen) {
  namespace d = platform::displays;
  using Notices = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  std::mutex mu;
  Notices heard;
  const auto observer = d::add_reconfiguration_observer([&](std::uint32_t id, std::uint32_t flags) {
    std::lock_guard lock(mu);
    heard.emplace_back(id, flags);
  });
  struct Step {
    const char* layout;
    Notices notices;
  } steps[] = {
      // A second screen is plugged in right of the first.
      {R"([{"id":1,"x":0,"y":0,"width":1920,"height":1080},{"id":2,"x":1920,"y":0,"width":1440,"height":900}])",
       {{2, d::kBegin}, {2, d::kAdd}}},
      // The first takes a new resolution, the second moves along.
      {R"([{"id":1,"x":0,"y":0,"width":1280,"height":800},{"id":2,"x":1280,"y":0,"width":1440,"height":900}])",
       {{1, d::kBegin}, {1, d::kSetMode}, {2, d::kBegin}, {2, d::kMoved}}},
      // The same layout again: nothing changed, nothing is told.
      {R"([{"id":1,"x":0,"y":0,"width":1280,"height":800},{"id":2,"x":1280,"y":0,"width":1440,"height":900}])", {}},
      // The main screen goes: the other one becomes the main one.
      {R"([{"id":2,"x":1280,"y":0,"width":1440,"height":900,"scale":2}])",
       {{1, d::kBegin}, {1, d::kRemove}, {2, d::kBegin}, {2, d::kSetMode | d::kSetMain}}},
  };
  for (const auto& step : steps) {
    {
      std::lock_guard lock(mu);
      heard.clear();
    }
    ASSERT_TRUE(pt::set_layout_text(step.layout)) << step.layout;
    std::lock_guard lock(mu);
    EXPECT_EQ(heard, step.notices) << step.layout;
  }
  d::remove_reconfiguration_observer(observer);
}

TEST_F(PlatformTest, ConversionRule) {
  std::vector<p::Screen> screens(2);
  screens[0].frame = {0, 0, 1920, 1080};
  screens[1].frame = {1920, -200, 1512, 982};
  screens[1].scale = 2;
  EXPECT_EQ(p::to_physical(screens, {100, 100}), (p::Point{100, 100}));
  EXPECT_EQ(p::to_physical(screens, {2000, -100}), (p::Point{4000, -200}));
  EXPECT_EQ(p::to_logical(screens, {4000, -200}, 1), (p::Point{2000, -100}));
  // Off every screen: the primary's scale out, the fallback in.
  EXPECT_EQ(p::to_physical(screens, {-10, 5000}), (p::Point{-10, 5000}));
  EXPECT_EQ(p::to_logical(screens, {-10, 5000}, 2), (p::Point{-5, 2500}));
  // Primary height and AppKit frames.
  EXPECT_EQ(p::primary_height(screens), 1080);
  EXPECT_EQ(p::flip_rect({10, 0, 100, 50}, 1080), (p::Rect{10, 1030, 100, 50}));
  EXPECT_EQ(p::primary_height({}), 0);
  std::swap(screens[0], screens[1]);
  EXPECT_EQ(p::primary_height(screens), 1080);  // found by origin, not position
}

TEST_F(PlatformTest, GlobalMouseMonitorsMatchTheirMask) {
  int left = 0, any = 0;
  auto m1 = p::desktop().add_global_mouse_monitor(uint64_t{1} << 1, [&](const p::MouseEvent&) { ++left; });
  auto m2 = p::desktop().add_global_mouse_monitor(0x200000A, [&](const p::MouseEvent&) { ++any; });
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(pt::global_mouse_monitor_count(), 2u);
  EXPECT_EQ(pt::post_global_mouse_event({p::MouseEventType::LeftMouseDown, {1, 1}}), 2u);
  EXPECT_EQ(pt::post_global_mouse_event({p::MouseEventType::OtherMouseDown, {1, 1}}), 1u);
  EXPECT_EQ(pt::post_global_mouse_event({p::MouseEventType::LeftMouseUp, {1, 1}}), 0u);
  p::desktop().remove_global_mouse_monitor(*m2);
  EXPECT_EQ(pt::post_global_mouse_event({p::MouseEventType::RightMouseDown, {1, 1}}), 0u);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(any, 2);
  pt::refuse_global_mouse_monitors(true);
  EXPECT_FALSE(p::desktop().add_global_mouse_monitor(2, [](const p::MouseEvent&) {}));
}

TEST_F(PlatformTest, NativeWindowRecordsWhatIsSetOnIt) {
  p::NativeWindowInit init;
  init.label = "overlay";
  init.frame = {10, 20, 300, 100};
  auto w = p::desktop().create_window(init);
  EXPECT_EQ(w->class_name(), "NSWindow");
  EXPECT_EQ(w->set_class_name("KorvaleKeyPanel"), "NSWindow");
  w->set_style_mask(w->style_mask() | p::STYLE_NONACTIVATING_PANEL);
  w->set_level(101);
  w->set_collection_behavior(0x101);
  w->set_ignores_mouse_events(true);
  w->set_sharing_type(0);
  w->set_toolbar(p::Toolbar{"main", false});
  w->set_toolbar_style(3);
  EXPECT_EQ(w->titlebar_button_hidden(p::TitlebarButton::Close), std::nullopt);  // undecorated

  // Ordered front without activation: no key window, the app stays inactive.
  pt::activate_other_application();
  w->order_front_regardless();
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(w->is_key_window());
  EXPECT_FALSE(p::desktop().app_active());
  w->order_out();
  EXPECT_FALSE(w->is_visible());

  EXPECT_EQ(pt::journal(*w),
            (std::vector<std::string>{"object_setClass KorvaleKeyPanel", "setStyleMask 0x80", "setLevel 101",
                                      "setCollectionBehavior 0x101", "setIgnoresMouseEvents true", "setSharingType 0",
                                      "setToolbar main customizable=false", "setToolbarStyle 3",
                                      "orderFrontRegardless", "orderOut"}));
  EXPECT_EQ(pt::native_window("overlay"), w);
  EXPECT_EQ(w->toolbar(), (p::Toolbar{"main", false}));
  EXPECT_EQ(w->level(), 101);
}

// A window toggled many times keeps only its latest native calls.
TEST_F(PlatformTest, TheNativeCallRecordIsBounded) {
  p::NativeWindowInit init;
  init.label = "main";
  auto w = p::desktop().create_window(init);
  for (int i = 0; i < 5000; ++i) w->set_level(i);
  auto j = pt::journal(*w);
  ASSERT_EQ(j.size(), 1024u);
  EXPECT_EQ(j.front(), "setLevel 3976");
  EXPECT_EQ(j.back(), "setLevel 4999");
}

TEST_F(PlatformTest, WindowListForDockSampling) {
  pt::set_window_list(std::vector<p::WindowInfo>{{"Dock", 20, {0, 1010, 1920, 70}}});
  auto l = p::desktop().window_list();
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[0].owner_name, "Dock");
  pt::set_window_list(std::nullopt);
  EXPECT_FALSE(p::desktop().window_list());
  p::desktop().set_cursor(p::CursorShape::PointingHand);
  EXPECT_EQ(p::desktop().cursor(), p::CursorShape::PointingHand);
}

}  // namespace
}  // namespace korvale::test
