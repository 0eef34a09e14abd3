// Snips: the rectangle functions, the capture, the pasteboard, the filing in
// the active prompt and the paste into the focused application.
#include <gtest/gtest.h>

#include "framework/services.hpp"
#include "input_fixture.hpp"
#include "media/image/image.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/snip.hpp"
#include "modules/library/screenshot/store.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace korvale::remote::testing_support;
using namespace std::chrono_literals;
namespace pp = korvale::platform::permissions;
using platform::Rect;

TEST(SnipRects, RectangleOnADisplay) {
  const Rect bounds{100, 50, 1000, 800};
  const std::pair<std::array<double, 4>, Rect> rows[] = {
      {{0.25, 0.5, 0.5, 0.25}, {350, 450, 500, 200}},
      {{0, 0, 0, 0}, {100, 50, 1, 1}},             // never thinner than a point
      {{0.8, 0, 0.5, 1}, {900, 50, 200, 800}},     // cut at the right edge
      {{0, 0.9, 1, 0.5}, {100, 770, 1000, 80}},    // … and the bottom
      {{-1, -2, -0.5, -3}, {100, 50, 1, 1}},       // negatives become 0
      {{1.5, 2, 1, 1}, {1100, 850, 1, 1}},         // beyond the far edges
      {{0, 0, 1, 1}, {100, 50, 1000, 800}},
  };
  for (const auto& [f, want] : rows) {
    SCOPED_TRACE(::testing::Message() << f[0] << "," << f[1] << "," << f[2] << "," << f[3]);
    const Rect got = snip::rect_on_display(bounds, f[0], f[1], f[2], f[3]);
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
  }
}

TEST(SnipRects, WindowUnderAPoint) {
  platform::testing::reset();
  platform::testing::set_window_list(std::vector<platform::WindowInfo>{
      {"Dock", 20, {0, 900, 2000, 100}},
      {"Sliver", 0, {0, 0, 1, 500}},
      {"Flat", 0, {0, 0, 500, 1}},
      {"Editor", 0, {100, 100, 400, 300}},
      {"Browser", 0, {0, 0, 2000, 2000}},
  });
  const std::pair<platform::Point, std::optional<Rect>> rows[] = {
      {{150, 150}, Rect{100, 100, 400, 300}},
      {{100, 100}, Rect{100, 100, 400, 300}},  // left and top edges belong to it
      {{500, 150}, Rect{0, 0, 2000, 2000}},     // the right edge does not
      {{150, 400}, Rect{0, 0, 2000, 2000}},
      {{0, 0}, Rect{0, 0, 2000, 2000}},         // thin windows are skipped
      {{10, 950}, Rect{0, 0, 2000, 2000}},      // so are other layers
      {{2000, 5}, std::nullopt},
      {{-1, 5}, std::nullopt},
  };
  for (const auto& [p, want] : rows) EXPECT_EQ(snip::window_rect_at(p.x, p.y), want) << p.x << "," << p.y;
  platform::testing::set_window_list(std::nullopt);
  EXPECT_EQ(snip::window_rect_at(150, 150), std::nullopt);
  platform::testing::reset();
}

namespace {

// A main screen of 1512 × 982 points at scale 2 beside a 1920 × 1080 one at
// scale 1, both streamed; a fake clock for the paste's pauses.
class Snips : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    reset_input_world();
    host_.emplace();
    platform::testing::set_screens({platform::Screen{1, 0, "main", {0, 0, 1512, 982}, {0, 0, 1512, 982}, 2},
                                    platform::Screen{2, 0, "side", {1512, 0, 1920, 1080}, {1512, 0, 1920, 1080}, 1}});
    stream({1, 2});
    host_->edit_services([this](input::Services& s) { clock_.install(s); });
    clock_.on_sleep_ = [this](std::chrono::milliseconds) {
      std::lock_guard lock(mu_);
      posted_at_sleep_.push_back(kbt::posted().size());
    };
  }
  void TearDown() override {
    host_.reset();
    reset_input_world();
    AppFixture::TearDown();
  }

  // The pasteboard's one PNG, decoded.
  static std::optional<platform::Image> pasteboard_png() {
    auto items = platform::pasteboard().items();
    if (items.size() != 1 || items[0].kind != platform::PasteboardItem::Kind::Png) return std::nullopt;
    auto img = image::decode(items[0].data, image::Format::Png);
    if (!img) return std::nullopt;
    return *img;
  }

  // The active prompt's screenshots once `n` imports have been announced.
  Json filed(const fw::AppHandle& app, std::size_t n) {
    for (int i = 0; i < 2000 && named("screenshot://imported").size() < n; ++i) std::this_thread::sleep_for(10ms);
    auto list = screenshot::store::screenshot_list(app, std::nullopt);
    return list ? *list : Json::array();
  }

  std::vector<std::pair<std::uint16_t, bool>> keys() {
    std::vector<std::pair<std::uint16_t, bool>> out;
    for (const auto& e : kbt::posted()) out.emplace_back(e.code, e.down);
    return out;
  }

  FakeClock clock_;
  std::optional<HostApp> host_;
  std::mutex mu_;
  std::vector<std::size_t> posted_at_sleep_;
};

}  // namespace

TEST_F(Snips, WithoutPasteThePictureLandsOnThePasteboardAndInThePrompt) {
  host_.reset();  // the app the test runs is remote hosting's
  run_on_worker([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    stream({1, 2});  // the streaming displays are this application's
    fw::ScopedServices<input::Services> clock(app, [this](input::Services& s) { clock_.install(s); });
    // half of the main screen each way, at scale 2
    EXPECT_EQ(notice(R"({"t":"snip","x":0.25,"y":0.5,"w":0.5,"h":0.5,"paste":false,"prompt":"hi","submit":true})"),
              input::Notice{});
    auto png = pasteboard_png();
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1512u);
    EXPECT_EQ(png->height, 982u);
    EXPECT_TRUE(kbt::posted_all().empty());
    EXPECT_TRUE(clock_.sleeps().empty());
    auto list = filed(app, 1);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["width"], 1512);
    EXPECT_EQ(list[0]["height"], 982);

    // the whole second display, whatever the fraction says
    EXPECT_EQ(notice(R"({"t":"snip","x":0.9,"y":0.9,"w":0.01,"h":0.01,"display":1,"target":"display","paste":false})"),
              input::Notice{});
    png = pasteboard_png();
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 1920u);
    EXPECT_EQ(png->height, 1080u);
    EXPECT_EQ(filed(app, 2).size(), 2u);
  });
}

TEST_F(Snips, RefusedPastesStillFileThePicture) {
  const std::tuple<pp::Permission, bool, const char*> rows[] = {
      {pp::Permission::Accessibility, false, "input_no_accessibility"},
      {pp::Permission::PostEvent, false, "input_no_post_event"},
      {pp::Permission::PostEvent, true, "snip_secure_input"},
  };
  host_.reset();  // the app the test runs is remote hosting's
  run_on_worker([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    stream({1, 2});  // the streaming displays are this application's
    fw::ScopedServices<input::Services> clock(app, [this](input::Services& s) { clock_.install(s); });
    std::size_t n = 0;
    for (const auto& [perm, secure, code] : rows) {
      SCOPED_TRACE(code);
      pp::reset();
      platform::testing::pasteboard::reset();
      if (secure) pp::set_secure_input(true);
      else pp::set_granted(perm, false);
      EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1,"prompt":"go","submit":true})"), input::Notice{code});
      EXPECT_TRUE(pasteboard_png());
      EXPECT_TRUE(kbt::posted_all().empty());
      EXPECT_EQ(filed(app, ++n).size(), n);
    }
  });
}

TEST_F(Snips, PastingThePictureAndThePrompt) {
  input::testing::set_paste_delay(host_->handle(), 250);
  // a blank prompt with submit: Command+V only
  EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1,"prompt":" \n\t","submit":true})"), input::Notice{});
  EXPECT_EQ(keys(), (std::vector<std::pair<std::uint16_t, bool>>{{9, true}, {9, false}}));
  for (const auto& e : kbt::posted()) EXPECT_EQ(e.flags, 0x100000u);
  EXPECT_TRUE(clock_.sleeps().empty());

  // "hi" with submit: Command+V, the delay, "hi", 40 ms, Return
  kbt::clear_posted();
  EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1,"prompt":"hi","submit":true})"), input::Notice{});
  auto posted = kbt::posted();
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_EQ(keys(), (std::vector<std::pair<std::uint16_t, bool>>{
                        {9, true}, {9, false}, {0, true}, {0, false}, {36, true}, {36, false}}));
  EXPECT_EQ(posted[2].text, u"hi");
  EXPECT_EQ(posted[2].flags, 0u);
  EXPECT_EQ(posted[4].flags, 0u);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{250ms, 40ms}));
  EXPECT_EQ(posted_at_sleep_, (std::vector<std::size_t>{2, 4}));

  // the prompt without submit, and the paste delay's bounds
  const std::pair<std::uint64_t, std::chrono::milliseconds> delays[] = {
      {0, 1ms}, {10'000, 10'000ms}, {3'600'000, 10'000ms}, {UINT64_MAX, 10'000ms}};
  for (const auto& [setting, slept] : delays) {
    kbt::clear_posted();
    clock_.clear_sleeps();
    input::testing::set_paste_delay(host_->handle(), setting);
    EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1,"prompt":"x"})"), input::Notice{});
    EXPECT_EQ(keys().size(), 4u);
    EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{slept}) << setting;
  }
}

TEST_F(Snips, WindowSnipsTakeTheWindow) {
  platform::testing::set_window_list(std::vector<platform::WindowInfo>{{"Editor", 0, {100, 100, 300, 200}}});
  EXPECT_EQ(notice(R"({"t":"snip","x":0.1,"y":0.15,"w":0.001,"h":0.001,"target":"window","paste":false})"),
            input::Notice{});
  auto png = pasteboard_png();
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 600u);
  EXPECT_EQ(png->height, 400u);
}

TEST_F(Snips, CaptureFailuresLeaveEverythingUntouched) {
  using Done = std::function<void(Result<std::shared_ptr<const platform::capture::PixelBuffer>>)>;
  auto late = std::make_shared<std::optional<Done>>();
  const std::pair<snip::CaptureFn, const char*> rows[] = {
      // never completes (the wait is cut short for the test); a late answer is harmless
      {[late](Rect, Done done) { *late = std::move(done); }, "screenshot timed out"},
      {[](Rect, Done done) { done(std::unexpected(std::string("The user declined TCCs"))); }, "The user declined TCCs"},
      {[](Rect, Done done) { done(std::shared_ptr<const platform::capture::PixelBuffer>()); },
       "screenshot returned no image"},
      {[](Rect, Done done) {
         auto buf = std::make_shared<platform::capture::PixelBuffer>();
         buf->width = 4;
         buf->height = 4;
         buf->format = platform::capture::PixelFormat::Nv12FullRange;
         done(std::shared_ptr<const platform::capture::PixelBuffer>(buf));
       },
       "PNG encode failed"},
  };
  // The captures are the services of remote hosting's application.
  host_.reset();
  auto bare = fw::Builder().build({});
  ASSERT_TRUE(bare) << bare.error();
  std::optional<fw::App> app(std::move(*bare));
  host_app::APP.set(fw::WeakAppHandle(app->handle()));
  stream({1, 2});  // the streaming displays are this application's
  std::optional<fw::ScopedServices<snip::Services>> services;
  services.emplace(app->handle(), [](snip::Services& s) { s.capture_timeout = 50ms; });
  for (const auto& [capture, error] : rows) {
    SCOPED_TRACE(error);
    services->edit([capture = capture](snip::Services& s) { s.capture = capture; });
    auto r = apply_text(R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"prompt":"p","submit":true})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
    EXPECT_TRUE(platform::pasteboard().items().empty());
    EXPECT_TRUE(kbt::posted_all().empty());
  }
  ASSERT_TRUE(*late);
  (**late)(std::unexpected(std::string("too late")));

  // a refused pasteboard write, with an application of real services: the real capture
  services.reset();
  host_app::APP.reset();
  app.reset();
  host_.emplace();
  stream({1, 2});
  platform::testing::pasteboard::refuse_next_write();
  EXPECT_EQ(apply_text(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1})").error(), "pasteboard write refused");
  EXPECT_TRUE(kbt::posted_all().empty());
  // a paste that cannot be posted: the picture stays on the pasteboard
  kbt::fail_sources(1);
  EXPECT_EQ(apply_text(R"({"t":"snip","x":0,"y":0,"w":0.1,"h":0.1})").error(), "CGEventSource::new failed");
  EXPECT_TRUE(pasteboard_png());
}
