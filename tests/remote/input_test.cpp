// The phone's pointer, scroll, key and text messages as synthetic events;
// the notice throttle, the snip rate and the release of everything held.
#include <gtest/gtest.h>

#include "input_fixture.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace korvale::remote::testing_support;
using namespace std::chrono_literals;
namespace pp = korvale::platform::permissions;

namespace {

class PhoneInput : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    fresh();
  }
  // Everything back at its start, on one display at (100, 50) of 1000 × 800.
  static void fresh() {
    reset_all();
    platform::testing::set_screens({platform::Screen{1, 0, "main", {100, 50, 1000, 800}, {100, 50, 1000, 800}, 1}});
  }
};

struct PointerCase {
  std::vector<const char*> messages;  // applied in order; the last one's events are checked
  std::uint32_t type;
  std::uint32_t button;
  double x, y;
  std::optional<std::int64_t> click_state;
  std::uint64_t flags = 0;
};

}  // namespace

TEST_F(PhoneInput, PointerMessagesBecomeMouseEvents) {
  const PointerCase cases[] = {
      {{R"({"t":"move","x":1.5,"y":-2})"}, 5, 0, 1100, 50, std::nullopt},
      {{R"({"t":"move","x":0.5,"y":0.25,"mods":{"cmd":true,"alt":true}})"}, 5, 0, 600, 250, std::nullopt,
       0x100000 | 0x80000},
      {{R"({"t":"down","x":0,"y":0,"button":2,"clicks":7})"}, 3, 1, 100, 50, 3},
      {{R"({"t":"down","x":0,"y":0,"button":1,"clicks":2})"}, 25, 2, 100, 50, 2},
      {{R"({"t":"down","x":0,"y":0,"button":9})"}, 1, 0, 100, 50, std::nullopt},
      {{R"({"t":"down","x":0,"y":0,"clicks":0})"}, 1, 0, 100, 50, std::nullopt},
      {{R"({"t":"up","x":1,"y":1,"clicks":-3})"}, 2, 0, 1100, 850, std::nullopt},
      {{R"({"t":"up","x":0,"y":0,"button":2})"}, 4, 1, 100, 50, std::nullopt},
      // a move while a button is held drags with it
      {{R"({"t":"down","x":0,"y":0})", R"({"t":"move","x":0.1,"y":0.1})"}, 6, 0, 200, 130, std::nullopt},
      {{R"({"t":"down","x":0,"y":0,"button":2})", R"({"t":"move","x":0.1,"y":0.1})"}, 7, 1, 200, 130, std::nullopt},
      {{R"({"t":"down","x":0,"y":0,"button":1})", R"({"t":"move","x":0.1,"y":0.1})"}, 27, 2, 200, 130,
       std::nullopt},
      // … and no longer after release_all
      {{R"({"t":"down","x":0,"y":0})", R"({"t":"release_all"})", R"({"t":"move","x":0.1,"y":0.1})"}, 5, 0, 200, 130,
       std::nullopt},
      // an unknown ordinal means the first display
      {{R"({"t":"move","x":0,"y":1,"display":7})"}, 5, 0, 100, 850, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages.back());
    fresh();
    for (const auto* m : c.messages) ASSERT_EQ(notice(m), input::Notice{});
    auto events = mouse_events();
    ASSERT_FALSE(events.empty());
    const auto& e = events.back();
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.button, c.button);
    EXPECT_EQ(e.location, (platform::Point{c.x, c.y}));
    EXPECT_EQ(e.click_state, c.click_state);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.user_data, kb::kOwnEventMarker);
    // the desktop's pointer followed
    EXPECT_EQ(platform::desktop().pointer(), (platform::Point{c.x, c.y}));
  }
}

TEST_F(PhoneInput, HeldButtonsFollowDownAndUp) {
  ASSERT_TRUE(apply_text(R"({"t":"down","x":0,"y":0,"button":2})"));
  EXPECT_EQ(input::state()->PRESSED.load(), mouse::kRightBit);
  // an up for a button that is not held still posts, and leaves the set alone
  ASSERT_TRUE(apply_text(R"({"t":"up","x":0,"y":0,"button":0})"));
  EXPECT_EQ(input::state()->PRESSED.load(), mouse::kRightBit);
  EXPECT_EQ(mouse_events().back().type, mouse::kLeftUp);
  // the bit changes even when posting fails
  kbt::fail_sources(1);
  EXPECT_EQ(apply_text(R"({"t":"up","x":0,"y":0,"button":2})").error(), "CGEventSource::new failed");
  EXPECT_EQ(input::state()->PRESSED.load(), 0);
  kbt::fail_event_at(kbt::events_created());
  EXPECT_EQ(apply_text(R"({"t":"down","x":0,"y":0,"button":1})").error(), "new_mouse_event failed");
  EXPECT_EQ(input::state()->PRESSED.load(), mouse::kOtherBit);
}

TEST_F(PhoneInput, ScrollEventsAtThePointer) {
  platform::testing::set_pointer({300, 300});
  ASSERT_EQ(notice(R"({"t":"scroll","dx":-4,"dy":12,"mods":{"shift":true}})"), input::Notice{});
  ASSERT_EQ(notice(R"({"t":"scroll","phase":"began"})"), input::Notice{});
  ASSERT_EQ(notice(R"({"t":"scroll","phase":"ended"})"), input::Notice{});
  std::vector<kb::ScrollEvent> got;
  for (const auto& p : kbt::posted_all())
    if (auto* s = std::get_if<kb::ScrollEvent>(&p.event)) got.push_back(*s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wheel1, 12);
  EXPECT_EQ(got[0].wheel2, -4);
  EXPECT_EQ(got[0].phase, 2);
  EXPECT_TRUE(got[0].continuous);
  EXPECT_EQ(got[0].flags, 0x20000u);
  EXPECT_EQ(got[0].location, (platform::Point{300, 300}));
  EXPECT_EQ(got[0].user_data, kb::kOwnEventMarker);
  EXPECT_EQ(got[1].phase, 1);
  EXPECT_EQ(got[2].phase, 4);
  kbt::fail_event_at(kbt::events_created());
  EXPECT_EQ(apply_text(R"({"t":"scroll"})").error(), "new_scroll_wheel_event failed");
}

TEST_F(PhoneInput, NoActiveDisplayDropsPointerMessagesQuietly) {
  platform::testing::fail_display_list(-1);
  for (const char* m : {R"({"t":"move","x":0,"y":0})", R"({"t":"down","x":0,"y":0})",
                        R"({"t":"snip","x":0,"y":0,"w":1,"h":1})"})
    EXPECT_EQ(notice(m), input::Notice{}) << m;
  EXPECT_TRUE(kbt::posted_all().empty());
  EXPECT_EQ(input::state()->PRESSED.load(), 0);
}

namespace {

struct KeyCase {
  const char* message;
  std::optional<std::string> notice;
  std::vector<std::pair<std::uint16_t, bool>> keys;  // posted (code, down)
  std::uint64_t flags = 0;
  std::vector<std::pair<pp::Permission, bool>> grants = {};
  bool secure = false;
};

std::vector<std::pair<std::uint16_t, bool>> pairs(std::uint16_t code, int n) {
  std::vector<std::pair<std::uint16_t, bool>> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(code, true);
    out.emplace_back(code, false);
  }
  return out;
}

}  // namespace

TEST_F(PhoneInput, KeyMessagesBecomeKeyEvents) {
  using P = pp::Permission;
  const KeyCase cases[] = {
      {R"({"t":"key","code":"KeyA","mods":{"cmd":true}})", std::nullopt, pairs(0, 1), 0x100000},
      {R"({"t":"key","code":"KeyQ","mods":{"cmd":true,"shift":true}})", "input_blocked", {}},
      {R"({"t":"key","code":"KeyQ","mods":{"cmd":true}})", "input_blocked", {}, 0, {{P::Accessibility, false}}},
      {R"({"t":"key","code":"KeyQ","mods":{"shift":true}})", std::nullopt, pairs(12, 1), 0x20000},
      {R"({"t":"key","code":"Enter","down":null})", std::nullopt, pairs(36, 1)},
      {R"({"t":"key","code":"ArrowLeft","down":true})", std::nullopt, {{123, true}}},
      {R"({"t":"key","code":"ArrowLeft","down":false,"mods":{"ctrl":true}})", std::nullopt, {{123, false}}, 0x40000},
      {R"({"t":"key","code":"keya"})", std::nullopt, {}},
      {R"({"t":"key","code":"ShiftLeft"})", std::nullopt, {}, 0, {{P::Accessibility, false}}},
      {R"({"t":"key","code":"KeyA"})", "input_no_accessibility", {}, 0, {{P::Accessibility, false}}},
      {R"({"t":"key","code":"KeyA"})", "input_no_post_event", {}, 0, {{P::PostEvent, false}}},
      {R"({"t":"key","code":"KeyA"})", "input_secure_input", {}, 0, {}, true},
      {R"({"t":"key_repeat","code":"Backspace","n":100})", std::nullopt, pairs(51, 40)},
      {R"({"t":"key_repeat","code":"Backspace"})", std::nullopt, pairs(51, 1)},
      {R"({"t":"key_repeat","code":"Backspace","n":0})", std::nullopt, {}},
      {R"({"t":"key_repeat","code":"Numpad1","n":0})", std::nullopt, {}, 0, {{P::Accessibility, false}}},
      {R"({"t":"key_repeat","code":"Tab","n":0})", "input_no_accessibility", {}, 0, {{P::Accessibility, false}}},
      {R"({"t":"key_repeat","code":"KeyQ","n":3,"mods":{"cmd":true}})", "input_blocked", {}},
      {R"({"t":"key_repeat","code":"KeyZ","n":2,"mods":{"cmd":true,"shift":true}})", std::nullopt, pairs(6, 2),
       0x120000},
      {R"({"t":"text","s":""})", std::nullopt, {}},
      {R"({"t":"text","s":"hi"})", "input_no_accessibility", {}, 0, {{P::Accessibility, false}, {P::PostEvent, false}}},
      {R"({"t":"text","s":"hi"})", "input_secure_input", {}, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fresh();
    for (const auto& [p, granted] : c.grants) pp::set_granted(p, granted);
    pp::set_secure_input(c.secure);
    auto r = apply_text(c.message);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.notice);
    auto posted = kbt::posted();
    std::vector<std::pair<std::uint16_t, bool>> keys;
    for (const auto& e : posted) {
      keys.emplace_back(e.code, e.down);
      EXPECT_EQ(e.flags, c.flags);
      EXPECT_EQ(e.user_data, kb::kOwnEventMarker);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_TRUE(mouse_events().empty());
  }
}

TEST_F(PhoneInput, TextIsTypedAndPostingErrorsArePassedOn) {
  ASSERT_EQ(notice(R"({"t":"text","s":"hé"})"), input::Notice{});
  auto posted = kbt::posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].text, u"hé");

  kbt::fail_sources(1);
  EXPECT_EQ(apply_text(R"({"t":"key","code":"KeyA"})").error(), "CGEventSource::new failed");
  // a repetition stops at the first failure; what was posted stays posted
  kbt::clear_posted();
  kbt::fail_event_at(kbt::events_created() + 5);
  EXPECT_EQ(apply_text(R"({"t":"key_repeat","code":"KeyA","n":10})").error(), "new_keyboard_event failed");
  EXPECT_EQ(kbt::posted().size(), 5u);
}

TEST_F(PhoneInput, ReleaseAllLetsGoOfButtonsThenEveryKey) {
  // nothing held: 128 key-ups only
  ASSERT_EQ(notice(R"({"t":"release_all"})"), input::Notice{});
  EXPECT_TRUE(mouse_events().empty());
  auto keys = kbt::posted();
  ASSERT_EQ(keys.size(), 128u);
  for (std::uint16_t i = 0; i < 128; ++i) {
    EXPECT_EQ(keys[i].code, i);
    EXPECT_FALSE(keys[i].down);
    EXPECT_EQ(keys[i].flags, 0u);
  }

  // held buttons go up in the order left, right, other, at the pointer
  for (const char* m : {R"({"t":"down","x":0,"y":0,"button":1})", R"({"t":"down","x":0,"y":0,"button":2})",
                        R"({"t":"down","x":0,"y":0})"})
    ASSERT_TRUE(apply_text(m));
  platform::testing::set_pointer({640, 480});
  kbt::clear_posted();
  ASSERT_TRUE(input::release_all());
  auto ups = mouse_events();
  ASSERT_EQ(ups.size(), 3u);
  EXPECT_EQ(ups[0].type, mouse::kLeftUp);
  EXPECT_EQ(ups[1].type, mouse::kRightUp);
  EXPECT_EQ(ups[2].type, mouse::kOtherUp);
  for (const auto& u : ups) {
    EXPECT_EQ(u.location, (platform::Point{640, 480}));
    EXPECT_EQ(u.flags, 0u);
    EXPECT_FALSE(u.click_state);
  }
  EXPECT_EQ(kbt::posted().size(), 128u);
  EXPECT_EQ(input::state()->PRESSED.load(), 0);

  // without a pointer reading, the centre of the first display
  ASSERT_TRUE(apply_text(R"({"t":"down","x":0,"y":0})"));
  kbt::clear_posted();
  kbt::fail_pointer_reads(1);
  ASSERT_TRUE(input::release_all());
  EXPECT_EQ(mouse_events().at(0).location, (platform::Point{600, 450}));

  // the first error ends it
  kbt::clear_posted();
  kbt::fail_event_at(kbt::events_created() + 3);
  EXPECT_EQ(input::release_all().error(), "new_keyboard_event failed");
  EXPECT_EQ(kbt::posted().size(), 3u);
}

TEST_F(PhoneInput, NoticesAreThrottledPerCode) {
  install_clock();
  EXPECT_TRUE(input::notice_due("input_blocked"));
  clock_.advance(4s);
  EXPECT_FALSE(input::notice_due("input_blocked"));
  EXPECT_TRUE(input::notice_due("snip_rate_limited"));
  clock_.advance(999ms);
  EXPECT_FALSE(input::notice_due("input_blocked"));
  clock_.advance(1ms);  // 5 s after the first
  EXPECT_TRUE(input::notice_due("input_blocked"));
  EXPECT_FALSE(input::notice_due("input_blocked"));
  input::reset_for_tests();
  EXPECT_TRUE(input::notice_due("input_blocked"));
}

TEST_F(PhoneInput, TwelveSnipsInAnyRollingMinute) {
  install_clock();
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(input::snip_rate_ok()) << i;
    clock_.advance(1s);
  }
  EXPECT_FALSE(input::snip_rate_ok());
  clock_.advance(48s);  // the first is 60 s old now
  EXPECT_TRUE(input::snip_rate_ok());
  EXPECT_FALSE(input::snip_rate_ok());
}

TEST_F(PhoneInput, SnipRefusalsAndTheRate) {
  install_clock();
  stream({1, 1}, {1});
  // no window under the point: refused, but counted
  platform::testing::set_window_list(std::vector<platform::WindowInfo>{});
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(notice(R"({"t":"snip","x":0.5,"y":0.5,"w":0.1,"h":0.1,"target":"window"})"),
              input::Notice{"snip_no_window"});
  // a paused display is refused before the rate and does not count
  EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"display":1})"), input::Notice{"snip_display_paused"});
  EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":1,"h":1})"), input::Notice{"snip_rate_limited"});
  clock_.advance(60s);
  EXPECT_EQ(notice(R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"display":1})"), input::Notice{"snip_display_paused"});
  EXPECT_TRUE(kbt::posted_all().empty());
  EXPECT_TRUE(platform::pasteboard().items().empty());
}
