// Virtual screens: sizes, limits, arrangement and the preview that follows.
#include <gtest/gtest.h>

#include <thread>

#include "modules/remote/peer/display_events.hpp"
#include "modules/remote/peer/screen_window.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "platform/capture.hpp"
#include "platform/display_registry.hpp"
#include "support/app_fixture.hpp"
#include "support/korvale_process.hpp"
#include "remote_reset.hpp"

using namespace korvale;
using namespace korvale::remote;
namespace vd = korvale::remote::virtual_display;
namespace pd = korvale::platform::displays;
using namespace std::chrono_literals;

namespace {

class VirtualScreens : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    pd::testing::reset();
    platform::capture::testing::reset();
    hosted_.emplace();
  }
  void TearDown() override {
    hosted_.reset();  // its screens go with it
    pd::testing::reset();
    AppFixture::TearDown();
  }
  // The application whose screens the test adds.
  std::optional<testing_support::HostedApp> hosted_;
};

}  // namespace

TEST_F(VirtualScreens, ShapeTable) {
  using Modes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(vd::shape_for(vd::Preset::FullHd, 0, 0).modes, (Modes{{1920, 1080}, {1536, 864}, {1152, 648}}));
  EXPECT_EQ(vd::shape_for(vd::Preset::Wqhd, 0, 0).modes, (Modes{{2560, 1440}, {2048, 1152}, {1536, 864}}));
  EXPECT_EQ(vd::shape_for(vd::Preset::MatchMain, 1440, 900).modes, (Modes{{1440, 900}, {1152, 720}, {864, 540}}));
  EXPECT_EQ(vd::shape_for(vd::Preset::MatchMain, 800, 600).modes, (Modes{{800, 600}}));
  EXPECT_EQ(vd::shape_for(vd::Preset::MatchMain, 1441, 901).width, 1440u);
  auto s = vd::shape_for(vd::Preset::FullHd, 0, 0);
  EXPECT_DOUBLE_EQ(s.height_mm, 337.5);
  EXPECT_EQ(vd::shape_for(vd::Preset::MatchMain, 0, 0).modes, (Modes{{0, 0}}));  // no division by zero
}

TEST_F(VirtualScreens, LimitsNamesAndRemovalOrder) {
  display_events::marks()->DIRTY = false;
  auto a = vd::create(vd::Preset::FullHd, 1920, 1080);
  auto b = vd::create(vd::Preset::Wqhd, 1920, 1080);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(display_events::marks()->DIRTY.load());
  EXPECT_TRUE(vd::is_virtual(*a));
  auto screens = platform::desktop().screens();
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(screens[1].frame.width, 1920);
  ASSERT_TRUE(vd::create(vd::Preset::FullHd, 1920, 1080));
  EXPECT_EQ(vd::create(vd::Preset::FullHd, 1920, 1080).error(), vd::kTooMany);
  EXPECT_EQ(vd::list().size(), 3u);

  // After the first of the screens goes, the next one is numbered 2 again.
  EXPECT_TRUE(vd::destroy(*a));
  EXPECT_FALSE(vd::destroy(*a));
  EXPECT_EQ(platform::desktop().screens().size(), 3u);
  vd::destroy(vd::list().back().display_id);
  auto c = vd::create(vd::Preset::FullHd, 1920, 1080);
  ASSERT_TRUE(c);
  const auto added = vd::screens();
  std::lock_guard lock(added->mu);
  const auto d = added->items.back().display->descriptor();
  EXPECT_EQ(d.name, "Korvale Screen 2");
  EXPECT_EQ(d.product_id, 0x5257u);
  EXPECT_EQ(d.serial, 2u);
  EXPECT_EQ(d.vendor_id, 0x4B4Fu);
}

TEST_F(VirtualScreens, RefusalsLeaveNothing) {
  pd::testing::refuse_settings(true);
  EXPECT_EQ(vd::create(vd::Preset::FullHd, 1920, 1080).error(), vd::kRefused);
  EXPECT_TRUE(vd::list().empty());
  EXPECT_EQ(platform::desktop().screens().size(), 1u);
  pd::testing::set_available(false);
  EXPECT_EQ(vd::create(vd::Preset::FullHd, 1920, 1080).error(), vd::kUnavailable);
  EXPECT_EQ(vd::add_from_viewer("bogus").error(), vd::kRefused);
}

TEST_F(VirtualScreens, ArrangementLimitsOriginsAndChoosesTheOption) {
  auto id = vd::create(vd::Preset::FullHd, 1920, 1080);
  ASSERT_TRUE(id);
  ASSERT_TRUE(vd::set_origin(*id, 100000, -3));
  EXPECT_EQ(pd::testing::completion_options().back(), 2);
  bool moved = false;
  for (const auto& s : platform::desktop().screens())
    if (s.id == *id) moved = s.frame.x == 65536 && s.frame.y == -3;
  EXPECT_TRUE(moved);
  ASSERT_TRUE(vd::set_origins({{*id, 1920, 0}, {1, 0, 0}}));
  EXPECT_EQ(pd::testing::completion_options().back(), 1);
  EXPECT_TRUE(vd::set_origins({}));
  EXPECT_EQ(vd::set_origin(999, 0, 0).error(), "that screen cannot be moved there");
  EXPECT_EQ(pd::testing::completion_options().back(), 0);
  pd::testing::fail_begin(true);
  EXPECT_EQ(vd::set_origin(*id, 0, 0).error(), "could not begin a display configuration");
  pd::testing::fail_begin(false);
  pd::testing::fail_complete(true);
  EXPECT_EQ(vd::set_origins({{*id, 0, 0}}).error(), "the new arrangement was refused");
}

TEST_F(VirtualScreens, PreviewOpensOnTheMainThreadAndGoesWithTheScreen) {
  run_app([&](const fw::AppHandle& app) {
    auto id = vd::create(vd::Preset::FullHd, 1920, 1080);
    ASSERT_TRUE(id);
    auto off_main = on_worker(app, [&] { return screen_window::open(app, *id, 1920, 1080); });
    EXPECT_EQ(off_main.error(), "preview window must open on the main thread");
    EXPECT_EQ(screen_window::open(app, 4242, 100, 100).error(), "that screen is not capturable");
    ASSERT_TRUE(screen_window::open(app, *id, 1920, 1080));
    ASSERT_TRUE(screen_window::open(app, *id, 1920, 1080));  // one window only
    auto p = screen_window::preview_of(app, *id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->window->frame(), (platform::Rect{120, 120, 960, 540}));
    EXPECT_EQ(p->window->title(), "Korvale Screen");
    EXPECT_DOUBLE_EQ(p->aspect_width / p->aspect_height, 16.0 / 9.0);
    EXPECT_TRUE(eventually([&] { return screen_window::preview_of(app, *id)->frames_drawn > 0; }));
    ASSERT_TRUE(on_worker(app, [&] { return vd::virtual_screen_remove(app, *id); }));
    EXPECT_FALSE(screen_window::preview_of(app, *id));
    EXPECT_FALSE(vd::is_virtual(*id));
    EXPECT_TRUE(eventually([] { return screen_window::live_pumps() == 0; }));
  });
}

TEST(VirtualScreenSocket, AddListLimitAndUnavailable) {
  testsupport::TempHome home;
  testsupport::Proc p = testsupport::spawn(testsupport::korvale_bin());
  testsupport::read_until(p.err, "ready");
  auto c = testsupport::connect_when_ready();
  ASSERT_TRUE(c);
  int next = 1;
  auto call = [&](const std::string& command, Json args) {
    const int id = next++;
    c->send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    return *c->next_matching("id", id);
  };
  EXPECT_EQ(call("virtual_screen_available", Json::object())["ok"], true);
  auto added = call("virtual_screen_add", {{"preset", "full_hd"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  const auto id = added["ok"].get<std::uint32_t>();
  EXPECT_EQ(call("virtual_screen_list", Json::object())["ok"],
            Json::parse(R"([{"display_id":)" + std::to_string(id) + R"(,"label":"1920 x 1080","width":1920,"height":1080}])"));
  EXPECT_EQ(call("virtual_screen_add", {{"preset", "bogus"}})["error"], "macOS wouldn't add the screen. Try again in a moment.");
  call("virtual_screen_add", {{"preset", "wqhd"}});
  call("virtual_screen_add", {{"preset", "match_main"}});
  EXPECT_EQ(call("virtual_screen_add", {{"preset", "full_hd"}})["error"],
            "You already have the maximum number of extra screens.");
  EXPECT_EQ(call("virtual_screen_remove", {{"displayId", 777}})["ok"], nullptr);
  c->send(Json{{"id", 900}, {"platform", "displays"}, {"args", {{"virtual_available", false}}}});
  auto input = c->next_matching("id", 900);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["ok"]["screens"].size(), 4u) << input->dump();
  EXPECT_EQ(call("virtual_screen_available", Json::object())["ok"], false);
  ASSERT_TRUE(call("virtual_screen_remove", {{"displayId", id}}).contains("ok"));
  EXPECT_EQ(call("virtual_screen_add", {{"preset", "full_hd"}})["error"], "This version of macOS can't add extra screens.");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(testsupport::wait_exit(p.pid), 0);
}
