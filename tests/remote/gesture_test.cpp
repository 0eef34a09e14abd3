// The phone's gesture buttons against a scripted Spaces interface: Dock
// notifications, native swipes with their fall-back, and Space switches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "input_fixture.hpp"
#include "modules/remote/input/spaces.hpp"
#include "modules/remote/input/swipe.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace korvale::remote::testing_support;
using namespace std::chrono_literals;
using input::GestureAck;
using input::GestureKind;
using input::GestureRoute;

namespace {

std::string uuid_of(std::uint32_t id) { return *platform::spaces::display_uuid(id); }

// A Spaces interface with a script: the Spaces of each display, which one is
// current, whether transitions exist; every call that changes something is
// logged.
class FakeSpaces final : public platform::spaces::SpacesApi {
 public:
  struct Display {
    std::string identifier;
    std::vector<std::int64_t> spaces;
    std::int64_t current;
  };

  explicit FakeSpaces(std::vector<Display> displays) : displays_(std::move(displays)) {}

  int32_t main_connection_id() override { return 77; }
  std::optional<std::string> active_menu_bar_display_identifier(int32_t) override {
    std::lock_guard lock(mu_);
    return menu_bar_;
  }
  std::optional<Json> managed_display_spaces(int32_t connection) override {
    EXPECT_EQ(connection, 77);
    std::lock_guard lock(mu_);
    Json all = Json::array();
    for (const auto& d : displays_) {
      Json spaces = Json::array();
      for (auto id : d.spaces) spaces.push_back({{"ManagedSpaceID", id}, {"type", 0}});
      all.push_back({{"Display Identifier", d.identifier},
                     {"Spaces", spaces},
                     {"Current Space", {{"ManagedSpaceID", d.current}}}});
    }
    return all;
  }
  void set_current_space(int32_t, const std::string& display, int64_t space) override {
    std::lock_guard lock(mu_);
    log_.push_back(fmt::format("set {} {}", display, space));
    for (auto& d : displays_)
      if (d.identifier == display) d.current = space;
  }
  bool has_transitions() const override { return transitions_; }
  int32_t new_transition(int32_t, const platform::spaces::TransitionOptions& options, int32_t* handle) override {
    std::lock_guard lock(mu_);
    log_.push_back(fmt::format("new type={} option={} window={}", options.type, options.option, options.window));
    *handle = 5;
    return transition_result_;
  }
  void invoke_transition(int32_t, int32_t handle, double seconds) override {
    std::lock_guard lock(mu_);
    log_.push_back(fmt::format("invoke {} {}", handle, seconds));
  }
  void release_transition(int32_t, int32_t handle) override {
    std::lock_guard lock(mu_);
    log_.push_back(fmt::format("release {}", handle));
  }

  // The scripted user moves display `i` to `space` (as a swipe would).
  void move_to(std::size_t i, std::int64_t space) {
    std::lock_guard lock(mu_);
    displays_[i].current = space;
  }
  std::int64_t current(std::size_t i) {
    std::lock_guard lock(mu_);
    return displays_[i].current;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  void set_menu_bar(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    menu_bar_ = std::move(id);
  }

  bool transitions_ = false;
  int32_t transition_result_ = 0;

 private:
  std::mutex mu_;
  std::vector<Display> displays_;
  std::optional<std::string> menu_bar_;
  std::vector<std::string> log_;
};

class Gestures : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    platform::testing::set_screens({platform::Screen{1, 0, "main", {0, 0, 1512, 982}, {0, 0, 1512, 982}, 2},
                                    platform::Screen{2, 0, "side", {1512, 0, 1920, 1080}, {1512, 0, 1920, 1080}, 1}});
    stream({1, 2});
    fake_ = std::make_shared<FakeSpaces>(std::vector<FakeSpaces::Display>{
        {uuid_of(1), {10, 20, 30}, 10}, {uuid_of(2), {40, 50}, 50}});
    install_clock();
  }

  void install() { platform::spaces::testing::install(fake_); }

  // The swipe events posted so far.
  static std::vector<kb::FieldEvent> swipes() {
    std::vector<kb::FieldEvent> out;
    for (const auto& p : kbt::posted_all())
      if (auto* f = std::get_if<kb::FieldEvent>(&p.event)) {
        EXPECT_EQ(p.tap, kb::Tap::Session);
        out.push_back(*f);
      }
    return out;
  }
  static std::int64_t integer(const kb::FieldEvent& e, std::uint32_t field) {
    for (const auto& [f, v] : e.integers)
      if (f == field) return v;
    ADD_FAILURE() << "no field " << field;
    return -1;
  }
  static double real(const kb::FieldEvent& e, std::uint32_t field) {
    for (const auto& [f, v] : e.doubles)
      if (f == field) return v;
    ADD_FAILURE() << "no field " << field;
    return -1;
  }

  // The next swipe moves display `i` to `space` once the clock has run `after`.
  void swipes_move(std::size_t i, std::int64_t space, std::chrono::milliseconds after) {
    auto start = clock_.now();
    clock_.on_sleep_ = [this, i, space, after, start](std::chrono::milliseconds) {
      if (!swipes().empty() && clock_.now() - start >= after) fake_->move_to(i, space);
    };
  }

  std::shared_ptr<FakeSpaces> fake_;
};

GestureAck ack(GestureKind kind, GestureRoute route, bool ok = true, std::optional<std::string> reason = std::nullopt,
               std::optional<std::string> notice = std::nullopt) {
  return GestureAck{std::move(reason), std::move(notice), kind, route, ok};
}

}  // namespace

TEST_F(Gestures, DockKindsUseTheDockUntilASwipeHasWorked) {
  install();
  const std::pair<GestureKind, const char*> kinds[] = {
      {GestureKind::MissionControl, "com.apple.expose.awake"},
      {GestureKind::AppExpose, "com.apple.expose.front.awake"},
      {GestureKind::ShowDesktop, "com.apple.showdesktop.awake"},
      {GestureKind::Launchpad, "com.apple.launchpad.toggle"},
  };
  std::vector<std::string> sent;
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(input::apply_gesture(kind, 0), ack(kind, GestureRoute::Dock));
    sent.push_back(name);
  }
  EXPECT_EQ(platform::spaces::testing::dock_notifications(), sent);
  EXPECT_TRUE(kbt::posted_all().empty());
}

TEST_F(Gestures, WithoutTheInterfaceSpacesAnswerNoApi) {
  // nothing installed: as on Linux
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0),
            ack(GestureKind::SpaceLeft, GestureRoute::None, false, "no_api", "input_no_spaces_api"));
  EXPECT_EQ(notice(R"({"t":"gesture","kind":"space_right"})"), input::Notice{"input_no_spaces_api"});
  EXPECT_TRUE(kbt::posted_all().empty());

  // installed, but no layout for the display: the same
  install();
  fake_->set_menu_bar(std::nullopt);
  platform::testing::set_screens({platform::Screen{9, 0, "other", {0, 0, 800, 600}, {0, 0, 800, 600}, 1}});
  stream({9});
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0).reason, "no_api");
  EXPECT_TRUE(kbt::posted_all().empty());
}

TEST_F(Gestures, NoNeighbourPostsNothing) {
  install();
  fake_->move_to(0, 30);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0),
            ack(GestureKind::SpaceRight, GestureRoute::None, false, "no_neighbour"));
  fake_->move_to(0, 10);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0).reason, "no_neighbour");
  fake_->move_to(0, 99);  // not in the list
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0).reason, "no_neighbour");
  EXPECT_TRUE(kbt::posted_all().empty());
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(Gestures, ASwipeThatMovesTheSpaceMakesSwipesTheRoute) {
  install();
  swipes_move(0, 20, 200ms);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0), ack(GestureKind::SpaceRight, GestureRoute::Native));
  EXPECT_TRUE(input::state()->NATIVE_SWIPE_OK.load());
  EXPECT_EQ(input::state()->NATIVE_SWIPE_FAILS.load(), 0u);
  EXPECT_TRUE(fake_->log().empty());  // the interface did not switch it
  auto posted = swipes();
  ASSERT_EQ(posted.size(), 3u);
  const std::int64_t phases[] = {1, 2, 4};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(integer(posted[i], 55), 30);
    EXPECT_EQ(integer(posted[i], 110), 23);
    EXPECT_EQ(integer(posted[i], 132), phases[i]);
    EXPECT_EQ(integer(posted[i], 123), 1);
    EXPECT_EQ(integer(posted[i], 42), kb::kOwnEventMarker);
    EXPECT_EQ(real(posted[i], 124), swipe::kTinyProgress);
    EXPECT_EQ(real(posted[i], 129), 2000.0);
    EXPECT_EQ(real(posted[i], 130), 2000.0);
  }

  // Dock kinds now swipe too (Mission Control: vertical, negative) …
  clock_.on_sleep_ = nullptr;
  kbt::clear_posted();
  EXPECT_EQ(input::apply_gesture(GestureKind::MissionControl, 0),
            ack(GestureKind::MissionControl, GestureRoute::Native));
  posted = swipes();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(integer(posted[0], 123), 2);
  EXPECT_EQ(real(posted[0], 129), -2000.0);
  EXPECT_EQ(real(posted[0], 124), -swipe::kTinyProgress);
  kbt::clear_posted();
  EXPECT_EQ(input::apply_gesture(GestureKind::ShowDesktop, 0).route, GestureRoute::Native);
  EXPECT_EQ(integer(swipes().at(0), 123), 3);
  // … but Launchpad always goes to the Dock
  kbt::clear_posted();
  EXPECT_EQ(input::apply_gesture(GestureKind::Launchpad, 0), ack(GestureKind::Launchpad, GestureRoute::Dock));
  EXPECT_TRUE(swipes().empty());
  EXPECT_EQ(platform::spaces::testing::dock_notifications(), std::vector<std::string>{"com.apple.launchpad.toggle"});
  // a swipe that cannot be posted falls back to the Dock silently
  kbt::fail_empty_events(1);
  EXPECT_EQ(input::apply_gesture(GestureKind::AppExpose, 0).route, GestureRoute::Dock);
}

TEST_F(Gestures, SwipesThatDoNotMoveFallBackAndStopAfterThree) {
  install();
  // a move that comes too late (after 450 ms) does not count
  swipes_move(0, 20, 500ms);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0), ack(GestureKind::SpaceRight, GestureRoute::SkyLight));
  EXPECT_EQ(input::state()->NATIVE_SWIPE_FAILS.load(), 1u);
  EXPECT_FALSE(input::state()->NATIVE_SWIPE_OK.load());
  EXPECT_EQ(swipes().size(), 3u);
  EXPECT_EQ(fake_->log(), std::vector<std::string>{fmt::format("set {} 20", uuid_of(1))});
  EXPECT_EQ(fake_->current(0), 20);
  // the wait polled every 40 ms up to the 450 ms deadline
  auto sleeps = clock_.sleeps();
  EXPECT_EQ(sleeps.size(), 12u);
  for (auto s : sleeps) EXPECT_EQ(s, 40ms);

  clock_.on_sleep_ = nullptr;
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0).route, GestureRoute::SkyLight);
  // a swipe that cannot be posted counts as failed too
  kbt::fail_empty_events(1);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0).route, GestureRoute::SkyLight);
  EXPECT_EQ(input::state()->NATIVE_SWIPE_FAILS.load(), 3u);
  EXPECT_EQ(fake_->current(0), 20);

  // from now on no swipe is tried
  kbt::clear_posted();
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0).route, GestureRoute::SkyLight);
  EXPECT_TRUE(swipes().empty());
  EXPECT_EQ(fake_->current(0), 10);
  EXPECT_EQ(input::state()->NATIVE_SWIPE_FAILS.load(), 3u);
}

TEST_F(Gestures, TransitionsSlideTheWayOfTheMoveAndAreReleasedLater) {
  install();
  fake_->transitions_ = true;
  input::state()->NATIVE_SWIPE_FAILS = input::kMaxNativeSwipeFails;  // straight to the interface
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  edit_services([&](input::Services& s) {
    s.release_timer = [&](std::chrono::milliseconds d, std::function<void()> fn) { timers.emplace_back(d, std::move(fn)); };
  });
  const auto id = uuid_of(1);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->log(), (std::vector<std::string>{"new type=4 option=2 window=0", fmt::format("set {} 20", id),
                                                    "invoke 5 0.3"}));
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, 400ms);
  timers[0].second();
  EXPECT_EQ(fake_->log().back(), "release 5");

  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 0).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->log().at(4), "new type=4 option=1 window=0");
  EXPECT_EQ(fake_->current(0), 10);

  // a transition that cannot be made: the Space is set all the same
  fake_->transition_result_ = 1;
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->log().back(), fmt::format("set {} 20", id));
  EXPECT_EQ(timers.size(), 2u);
}

TEST_F(Gestures, TheDefaultReleaseTimerReleases) {
  install();
  fake_->transitions_ = true;
  input::state()->NATIVE_SWIPE_FAILS = input::kMaxNativeSwipeFails;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 0).route, GestureRoute::SkyLight);
  for (int i = 0; i < 500 && fake_->log().back() != "release 5"; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fake_->log().back(), "release 5");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(Gestures, WhichDisplayAGestureMeans) {
  install();
  input::state()->NATIVE_SWIPE_FAILS = input::kMaxNativeSwipeFails;
  // an ordinal names its display
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 1).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->current(1), 40);
  // no ordinal: the display under the pointer
  platform::testing::set_pointer({2000, 100});
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, std::nullopt).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->current(1), 50);
  // pointer on no display: the display with the active menu bar
  platform::testing::set_pointer({-50, -50});
  fake_->set_menu_bar(uuid_of(1));
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, std::nullopt).route, GestureRoute::SkyLight);
  EXPECT_EQ(fake_->current(0), 20);
}

TEST_F(Gestures, TheSwipeGoesToTheGesturesDisplay) {
  install();
  platform::testing::set_pointer({10, 10});
  swipes_move(1, 40, 40ms);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceLeft, 1).route, GestureRoute::Native);
  // the pointer was warped to the centre of display 2 first
  EXPECT_EQ(kbt::warps(), std::vector<platform::Point>{(platform::Point{1512 + 960, 540})});
  EXPECT_EQ(platform::desktop().pointer(), (platform::Point{1512 + 960, 540}));
  // already there: no warp
  kbt::clear_posted();
  swipes_move(1, 50, 40ms);
  EXPECT_EQ(input::apply_gesture(GestureKind::SpaceRight, 1).route, GestureRoute::Native);
  EXPECT_TRUE(kbt::warps().empty());
}

TEST(SpaceNumbers, ManagedSpaceIdReading) {
  EXPECT_EQ(spaces::number(Json{{"ManagedSpaceID", 42}}), 42);
  EXPECT_EQ(spaces::number(Json{{"ManagedSpaceID", -1}}), -1);
  EXPECT_EQ(spaces::number(Json{{"ManagedSpaceID", "42"}}), std::nullopt);
  EXPECT_EQ(spaces::number(Json{{"id64", 42}}), std::nullopt);
  EXPECT_EQ(spaces::number(Json::array()), std::nullopt);
}
