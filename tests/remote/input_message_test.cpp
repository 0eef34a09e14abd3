// The phone's input messages: strict reading of every variant.
#include <gtest/gtest.h>

#include "modules/remote/input/input.hpp"

using namespace korvale::remote;
using namespace korvale::remote::input;

namespace {

struct ReadCase {
  const char* text;
  bool reads;
};

}  // namespace

TEST(InputMessages, ReadingFollowsTheStrictRules) {
  const ReadCase cases[] = {
      // tags
      {R"({"t":"move","x":0.5,"y":0.5})", true},
      {R"({"x":0.5,"y":0.5,"t":"move"})", true},
      {R"({"t":"tap","x":0.5,"y":0.5})", false},
      {R"({"t":"Move","x":0.5,"y":0.5})", false},
      {R"({"x":0.5,"y":0.5})", false},
      {R"({"t":"move","t":"move","x":0,"y":0})", false},
      {R"({"t":1})", false},
      {R"(["move",0,0])", false},
      {R"({"t":"move","x":0,"y":0} {})", false},
      // required fields, numbers with or without fraction
      {R"({"t":"move","x":1})", false},
      {R"({"t":"move","x":1,"y":-2})", true},
      {R"({"t":"move","x":"1","y":0})", false},
      {R"({"t":"move","x":null,"y":0})", false},
      {R"({"t":"move","x":0,"y":0,"x":1})", false},
      {R"({"t":"move","x":0,"y":0,"extra":[1,{"a":2}]})", true},
      // integer ranges
      {R"({"t":"move","x":0,"y":0,"display":4294967295})", true},
      {R"({"t":"move","x":0,"y":0,"display":4294967296})", false},
      {R"({"t":"move","x":0,"y":0,"display":-1})", false},
      {R"({"t":"move","x":0,"y":0,"display":1.0})", false},
      {R"({"t":"down","x":0,"y":0,"button":255,"clicks":-3})", true},
      {R"({"t":"down","x":0,"y":0,"button":256})", false},
      {R"({"t":"up","x":0,"y":0,"clicks":9223372036854775807})", true},
      {R"({"t":"up","x":0,"y":0,"clicks":9223372036854775808})", false},
      {R"({"t":"scroll","dx":1.5})", false},
      {R"({"t":"scroll","dx":-2147483648,"dy":2147483647})", true},
      {R"({"t":"scroll","dy":2147483648})", false},
      {R"({"t":"scroll"})", true},
      {R"({"t":"scroll","phase":"began"})", true},
      {R"({"t":"scroll","phase":"start"})", false},
      {R"({"t":"scroll","phase":null})", false},
      {R"({"t":"key_repeat","code":"KeyA","n":-1})", false},
      // mods
      {R"({"t":"move","x":0,"y":0,"mods":{"cmd":true,"meta":1}})", true},
      {R"({"t":"move","x":0,"y":0,"mods":{"cmd":1}})", false},
      {R"({"t":"move","x":0,"y":0,"mods":null})", false},
      {R"({"t":"move","x":0,"y":0,"mods":{"shift":true,"shift":false}})", false},
      // the three optional fields accept null, nothing else does
      {R"({"t":"key","code":"KeyA","down":null})", true},
      {R"({"t":"key","code":"KeyA","down":"yes"})", false},
      {R"({"t":"key","down":true})", false},
      {R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"prompt":null})", true},
      {R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"paste":null})", false},
      {R"({"t":"snip","x":0,"y":0,"w":1})", false},
      {R"({"t":"snip","x":0,"y":0,"w":1,"h":1,"target":"screen"})", false},
      {R"({"t":"gesture","kind":"launchpad","display":null})", true},
      {R"({"t":"gesture","kind":"launchpad","display":2})", true},
      {R"({"t":"gesture","kind":"swipe"})", false},
      {R"({"t":"gesture"})", false},
      {R"({"t":"text"})", false},
      {R"({"t":"text","s":""})", true},
      {R"({"t":"audio","b64":"AAA="})", true},
      {R"({"t":"audio"})", false},
      // variants without fields ignore every other key
      {R"({"t":"audio_end","x":1})", true},
      {R"({"t":"audio_cancel"})", true},
      {R"({"t":"release_all","buttons":[1]})", true},
      // control messages are not input messages
      {R"({"t":"ping","seq":1})", false},
      {R"({"t":"describe"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_input_message(c.text).has_value(), c.reads) << c.text;
}

TEST(InputMessages, DefaultsAndFields) {
  auto down = read_input_message(R"({"t":"down","x":0.25,"y":1})");
  ASSERT_TRUE(down);
  const auto& d = std::get<msg::Down>(*down);
  EXPECT_EQ(d.x, 0.25);
  EXPECT_EQ(d.y, 1.0);
  EXPECT_EQ(d.display, 0u);
  EXPECT_EQ(d.button, 0);
  EXPECT_EQ(d.clicks, 1);
  EXPECT_EQ(d.mods, keymap::Mods{});
  EXPECT_EQ(tag_of(*down), "down");

  auto scroll = read_input_message(R"({"t":"scroll","dy":-3,"mods":{"alt":true,"fn_key":true}})");
  ASSERT_TRUE(scroll);
  const auto& s = std::get<msg::Scroll>(*scroll);
  EXPECT_EQ(s.dx, 0);
  EXPECT_EQ(s.dy, -3);
  EXPECT_EQ(s.phase, mouse::ScrollPhase::Changed);
  EXPECT_EQ(s.mods.flags(), keymap::kFlagOption | keymap::kFlagFn);

  auto key = read_input_message(R"({"t":"key","code":"KeyQ","down":false,"mods":{"cmd":true,"shift":true}})");
  ASSERT_TRUE(key);
  const auto& k = std::get<msg::Key>(*key);
  EXPECT_EQ(k.code, "KeyQ");
  EXPECT_EQ(k.down, false);
  EXPECT_EQ(k.mods.flags(), 0x100000u | 0x20000u);
  EXPECT_EQ(k.mods.debug(), "Mods { cmd: true, shift: true, alt: false, ctrl: false, fn_key: false }");

  auto repeat = read_input_message(R"({"t":"key_repeat","code":"ArrowLeft"})");
  ASSERT_TRUE(repeat);
  EXPECT_EQ(std::get<msg::KeyRepeat>(*repeat).n, 1u);

  auto snip = read_input_message(R"({"t":"snip","x":0,"y":0.5,"w":1,"h":0.25,"display":2})");
  ASSERT_TRUE(snip);
  const auto& sn = std::get<msg::Snip>(*snip);
  EXPECT_EQ(sn.display, 2u);
  EXPECT_EQ(sn.target, SnipTarget::Region);
  EXPECT_TRUE(sn.paste);
  EXPECT_FALSE(sn.prompt);
  EXPECT_FALSE(sn.submit);

  auto gesture = read_input_message(R"({"t":"gesture","kind":"space_right"})");
  ASSERT_TRUE(gesture);
  EXPECT_EQ(std::get<msg::Gesture>(*gesture).kind, GestureKind::SpaceRight);
  EXPECT_FALSE(std::get<msg::Gesture>(*gesture).display);
}

TEST(InputMessages, GestureAckBecomesTheHostMessage) {
  GestureAck ack{"no_api", "input_no_spaces_api", GestureKind::SpaceLeft, GestureRoute::None, false};
  EXPECT_EQ(protocol::write_host_message(ack.to_message()),
            R"({"t":"gesture_ack","kind":"space_left","ok":false,"route":"none","reason":"no_api"})");
  GestureAck ok{std::nullopt, std::nullopt, GestureKind::Launchpad, GestureRoute::Dock, true};
  EXPECT_EQ(protocol::write_host_message(ok.to_message()),
            R"({"t":"gesture_ack","kind":"launchpad","ok":true,"route":"dock"})");
}

TEST(Keymap, KnownCodesAndTheirKeys) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"KeyA", 0},         {"KeyQ", 12},        {"KeyV", 9},      {"Digit5", 23},   {"Digit6", 22},
      {"Backquote", 50},   {"Enter", 36},       {"NumpadEnter", 36}, {"Backspace", 51}, {"Delete", 117},
      {"ArrowLeft", 123},  {"ArrowUp", 126},    {"F1", 122},      {"F12", 111},     {"PageDown", 121},
      {"keya", std::nullopt}, {"ShiftLeft", std::nullopt}, {"Numpad1", std::nullopt}, {"F13", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(keymap::virtual_key(code), key) << code;
}
