// The binding grammar, key names, error texts and the rebinding checks.
#include <gtest/gtest.h>

#include "modules/dictation/key_tap/shortcuts.hpp"
#include "shell/hotkeys/hotkeys.hpp"

using namespace korvale;
using hotkeys::KeyCombo;
using platform::hotkeys::kCommand;
using platform::hotkeys::kControl;
using platform::hotkeys::kOption;
using platform::hotkeys::kShift;

namespace {

const std::string kFormatTail =
    ", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
const std::string kReportTail =
    " as a valid key for hotkey, if you feel like it should be, please report this to the Korvale developers";

}  // namespace

TEST(HotkeyParse, AcceptedTextsGiveTheirCombination) {
  struct Case {
    std::string text;
    KeyCombo combo;
  };
  const Case cases[] = {
      {"Cmd+Shift+S", {kCommand | kShift, "KeyS"}},
      {"shift + cmd + s", {kCommand | kShift, "KeyS"}},
      {"Super+Shift+KeyS", {kCommand | kShift, "KeyS"}},
      {"cmd + shift + j", {kCommand | kShift, "KeyJ"}},
      {"Command+Option+Control+Shift+F12", {kCommand | kOption | kControl | kShift, "F12"}},
      {"CommandOrControl+K", {kCommand, "KeyK"}},
      {"cmdorctrl+alt+ctrl+1", {kCommand | kOption | kControl, "Digit1"}},
      {"Cmd+Cmd+Shift+F24", {kCommand | kShift, "F24"}},
      {"J", {0, "KeyJ"}},
      {"F5", {0, "F5"}},
      {"Cmd+ J", {kCommand, "KeyJ"}},
      {"Ctrl+\u00a0up\u2003", {kControl, "ArrowUp"}},
      {"Alt+`", {kOption, "Backquote"}},
      {"Alt+\\", {kOption, "Backslash"}},
      {"Alt+;", {kOption, "Semicolon"}},
      {"Shift+num7", {kShift, "Numpad7"}},
      {"Shift+NumPlus", {kShift, "NumpadAdd"}},
      {"Shift+numpadplus", {kShift, "NumpadAdd"}},
      {"esc", {0, "Escape"}},
      {"PauseBreak", {0, "Pause"}},
      {"mediatrackprev", {0, "MediaTrackPrevious"}},
      {"Ctrl+VolumeMute", {kControl, "AudioVolumeMute"}},
      {"\u017fhift+A", {kShift, "KeyA"}},  // long s upper-cases to S
  };
  for (const auto& c : cases) {
    auto r = hotkeys::parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.combo) << c.text;
  }
}

TEST(HotkeyParse, FaultsGiveTheExactTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"Cmd+Shift", "invalid shortcut \"Cmd+Shift\": Invalid hotkey format: \"Cmd+Shift\"" + kFormatTail},
      {"J+Cmd", "invalid shortcut \"J+Cmd\": Invalid hotkey format: \"J+Cmd\"" + kFormatTail},
      {"Cmd+J+K", "invalid shortcut \"Cmd+J+K\": Invalid hotkey format: \"Cmd+J+K\"" + kFormatTail},
      {"Cmd++J", "invalid shortcut \"Cmd++J\": Found empty token while parsing hotkey: Cmd++J"},
      {"+J", "invalid shortcut \"+J\": Found empty token while parsing hotkey: +J"},
      {"J+", "invalid shortcut \"J+\": Found empty token while parsing hotkey: J+"},
      {"Cmd++Zz", "invalid shortcut \"Cmd++Zz\": Found empty token while parsing hotkey: Cmd++Zz"},
      {"Cmd+ +J", "invalid shortcut \"Cmd+ +J\": Found empty token while parsing hotkey: Cmd+ +J"},
      {"", "invalid shortcut \"\": Couldn't recognize \"\"" + kReportTail},
      {" J", "invalid shortcut \" J\": Couldn't recognize \" J\"" + kReportTail},
      {"Cmd+Shift+F25", "invalid shortcut \"Cmd+Shift+F25\": Couldn't recognize \"F25\"" + kReportTail},
      {"Cmd + shiftLeft ", "invalid shortcut \"Cmd + shiftLeft \": Couldn't recognize \"shiftLeft\"" + kReportTail},
      {"Cmd", "invalid shortcut \"Cmd\": Couldn't recognize \"Cmd\"" + kReportTail},
      {"ContextMenu", "invalid shortcut \"ContextMenu\": Couldn't recognize \"ContextMenu\"" + kReportTail},
      {"Cmd+\"\t", "invalid shortcut \"Cmd+\\\"\\t\": Couldn't recognize \"\"\"" + kReportTail},
  };
  for (const auto& c : cases) {
    auto r = hotkeys::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(HotkeyChecks, DuplicateBindingReportsTheFirstClashInOrder) {
  using P = std::optional<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(hotkeys::duplicate_binding("Cmd+Shift+J", "shift+cmd+j", "Cmd+Shift+A", "RightCommand", "Cmd+Shift+F"),
            (P{{"toggle", "snap"}}));
  EXPECT_EQ(hotkeys::duplicate_binding("Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "RightCommand", "Cmd+Shift+F"),
            P{});
  EXPECT_EQ(hotkeys::duplicate_binding("Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+A", "Cmd+Shift+F"),
            (P{{"speak", "dictate"}}));
  EXPECT_EQ(hotkeys::duplicate_binding("Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+S", "x", "Cmd+Shift+J"),
            (P{{"toggle", "snap_display"}}));
  // Texts that do not parse clash with nothing, not even with each other.
  EXPECT_EQ(hotkeys::duplicate_binding("Cmd+", "Cmd+", "", "", "Cmd+Shift+F"), P{});
}

TEST(HotkeyChecks, HandsFreeKeyProblems) {
  using O = std::optional<std::string_view>;
  EXPECT_EQ(hotkeys::hands_free_key_problem("", "RightCommand"), O{});
  EXPECT_EQ(hotkeys::hands_free_key_problem("", "Cmd+Shift+D"), O{});
  EXPECT_EQ(hotkeys::hands_free_key_problem("RightOption", "RightCommand"), O{});
  EXPECT_EQ(hotkeys::hands_free_key_problem("RightCommand", "RightCommand"), O{"shortcut_taken"});
  EXPECT_EQ(hotkeys::hands_free_key_problem("rightoption", "RightCommand"), O{"invalid"});
  EXPECT_EQ(hotkeys::hands_free_key_problem("Cmd+Shift+H", "RightCommand"), O{"invalid"});
}

TEST(HotkeyChecks, PublishedFlagsAndKeyCodes) {
  EXPECT_EQ(hotkeys::modifier_flags(*hotkeys::parse("Cmd+Shift+S")), 0x120000u);
  EXPECT_EQ(hotkeys::modifier_flags(*hotkeys::parse("Ctrl+Alt+S")), 0xC0000u);
  EXPECT_EQ(dictation_gesture::keycode_for("KeyS"), 1);
  EXPECT_EQ(dictation_gesture::keycode_for("KeyA"), 0);
  EXPECT_EQ(dictation_gesture::keycode_for("Digit0"), 29);
  EXPECT_EQ(dictation_gesture::keycode_for("BracketRight"), 30);
  for (auto none : {"F5", "ArrowUp", "Space", "Backquote", "keys", ""})
    EXPECT_EQ(dictation_gesture::keycode_for(none), std::nullopt) << none;
}
