// The settings document: defaults, strict reading, exact writing.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "modules/account/settings/types.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using settings::types::AppMode;
using settings::types::DictationStyle;
using settings::types::KorvaleSettings;
using settings::types::Theme;

namespace {

std::string golden(const char* name) {
  std::ifstream in(std::string(KORVALE_SOURCE_DIR) + "/tests/account/settings/golden/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

KorvaleSettings read_ok(std::string_view text) {
  auto r = settings::types::read_settings_text(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
  return r ? *r : KorvaleSettings{};
}

}  // namespace

TEST(SettingsDocument, DefaultsWriteTheGoldenDocumentsByteForByte) {
  const KorvaleSettings d;
  EXPECT_EQ(settings::types::write_pretty(d), golden("defaults.pretty.json"));
  EXPECT_EQ(settings::types::write_compact(d), golden("defaults.compact.json"));
  EXPECT_EQ(util::to_json_compact(settings::types::to_json(d)), golden("defaults.compact.json"));
  EXPECT_EQ(settings::types::to_json(d).size(), 37u);
}

TEST(SettingsDocument, TheEmptyObjectReadsAsTheDefaults) {
  EXPECT_EQ(read_ok("{}"), KorvaleSettings{});
  EXPECT_EQ(read_ok(" { } "), KorvaleSettings{});
  auto v = settings::types::read_settings_value(Json::object());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, KorvaleSettings{});
}

TEST(SettingsDocument, PresentKeysAreReadAndAbsentOnesTakeTheirOwnDefaults) {
  KorvaleSettings cloud = read_ok(R"({"mode":"cloud"})");
  KorvaleSettings expected;
  expected.mode = AppMode::Cloud;
  EXPECT_EQ(cloud, expected);

  // A partial nested object is completed key by key.
  KorvaleSettings speak = read_ok(R"({"hotkeys":{"speak":"Cmd+K"}})");
  expected = KorvaleSettings{};
  expected.hotkeys.speak = "Cmd+K";
  EXPECT_EQ(speak, expected);

  // An empty list stays empty; defaults come only for an absent key.
  KorvaleSettings empty = read_ok(R"({"transforms":{"presets":[]},"language_favorites":[]})");
  EXPECT_TRUE(empty.transforms.presets.empty());
  EXPECT_EQ(empty.transforms.selected, "polish");
  EXPECT_FALSE(empty.transforms.auto_apply);
  EXPECT_TRUE(empty.language_favorites.empty());
  EXPECT_NE(settings::types::write_pretty(empty).find("\"presets\": []"), std::string::npos);

  KorvaleSettings themed = read_ok(R"({"theme":"dark","dictation_style":"pill","video_export_dir":""})");
  EXPECT_EQ(themed.theme, Theme::Dark);
  EXPECT_EQ(themed.dictation_style, DictationStyle::Pill);
}

TEST(SettingsDocument, UnknownMembersAreDroppedAtEveryLevel) {
  KorvaleSettings s = read_ok(R"({"future_key":{"x":[1,null]},"hotkeys":{"later":null},
    "transforms":{"presets":[{"id":"a","label":"b","sub":"c","system_prompt":"d","extra":1}]},
    "cloud_stt":{"region":"eu"}})");
  ASSERT_EQ(s.transforms.presets.size(), 1u);
  EXPECT_EQ(s.transforms.presets[0], (settings::types::TransformPreset{"a", "b", "c", "d"}));
  std::string out = settings::types::write_compact(s);
  for (const char* gone : {"future_key", "later", "extra", "region"}) EXPECT_EQ(out.find(gone), std::string::npos) << gone;
}

TEST(SettingsDocument, FloatsAreShortestSinglePrecisionAndIntegersAreExact) {
  KorvaleSettings s = read_ok(R"({"tts_speed":1,"video_default_fps":16.7,"remote_paste_delay_ms":18446744073709551615,
    "board_mcp_port":65535,"onboarding_step":4294967295})");
  EXPECT_EQ(s.tts_speed, 1.0f);
  std::string out = settings::types::write_compact(s);
  EXPECT_NE(out.find(R"("tts_speed":1.0,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("video_default_fps":16.7,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("remote_paste_delay_ms":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(out.find(R"("board_mcp_port":65535,)"), std::string::npos);
}

TEST(SettingsDocument, WritingThenReadingGivesAnEqualDocument) {
  KorvaleSettings s;
  s.whisper_model = "tiny \"q\" \\ \n\t\x01 é";
  s.board_mcp_port = 9000;
  s.tts_speed = 0.1f;
  s.video_default_fps = 3e-7f;
  s.mode = AppMode::Cloud;
  s.theme = Theme::Light;
  s.transforms.selected = "nowhere";
  s.transforms.presets.push_back(s.transforms.presets[0]);  // duplicate ids are fine
  s.language_favorites = {"en", "日本語"};
  for (auto text : {settings::types::write_pretty(s), settings::types::write_compact(s)}) {
    EXPECT_EQ(read_ok(text), s) << text;
  }
  EXPECT_NE(settings::types::write_compact(s).find(R"("tiny \"q\" \\ \n\t\u0001 é")"), std::string::npos);
  auto from_value = settings::types::read_settings_value(settings::types::to_json(s));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, s);
}

TEST(SettingsDocument, NestedKeysAreWrittenInDeclarationOrder) {
  std::string out = settings::types::write_compact(KorvaleSettings{});
  EXPECT_NE(out.find(R"("transforms":{"selected":"polish","auto_apply":false,"presets":[)"), std::string::npos);
  EXPECT_NE(out.find(R"("hotkeys":{"toggle":"Cmd+Shift+J","snap":"Cmd+Shift+S","dictate":"RightCommand",)"
                     R"("speak":"Cmd+Shift+A","snap_display":"Cmd+Shift+F","dictate_hands_free":"RightOption"})"),
            std::string::npos);
}

// Every refused text, with the exact message and position.
TEST(SettingsDocument, RefusedTextsGiveTheReadersExactMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"transforms":{"presets":[{"id":"a","label":"b","system_prompt":"c"}]}})",
       "missing field `sub` at line 1 column 68"},
      {R"({"transforms":{"presets":[{"sub":"s"}]}})", "missing field `id` at line 1 column 37"},
      {R"({"video_export_dir":null})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
      {R"({"mode":"Cloud"})", "unknown variant `Cloud`, expected `local` or `cloud` at line 1 column 15"},
      {R"({"board_mcp_port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"board_mcp_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 20"},
      {R"({"remote_paste_delay_ms":120.0})",
       "invalid type: floating point `120.0`, expected u64 at line 1 column 30"},
      {R"({"tts_speed":1.0,"tts_speed":1.1})", "duplicate field `tts_speed` at line 1 column 28"},
      {R"({"hotkeys":{"dictate":null}})", "invalid type: null, expected a string at line 1 column 26"},
      {R"({"launch_at_login":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"language_favorites":["en",null]})", "invalid type: null, expected a string at line 1 column 32"},
      {"null", "invalid type: null, expected struct KorvaleSettings at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = settings::types::read_settings_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(SettingsDocument, RefusedValuesGiveMessagesWithoutPositions) {
  struct Case {
    Json value;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"theme", "Dark"}}, "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {Json{{"video_export_dir", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"board_mcp_port", 70000}}, "invalid value: integer `70000`, expected u16"},
      {Json{{"remote_paste_delay_ms", 120.0}}, "invalid type: floating point `120.0`, expected u64"},
      {Json{{"transforms", {{"presets", Json::array({Json{{"id", "a"}, {"label", "b"}, {"system_prompt", "c"}}})}}}},
       "missing field `sub`"},
      {Json("x"), "invalid type: string \"x\", expected struct KorvaleSettings"},
  };
  for (const Case& c : cases) {
    auto r = settings::types::read_settings_value(c.value);
    ASSERT_FALSE(r.has_value()) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
}

TEST(SettingsDocument, FloatsBeyondSinglePrecisionAreRefusedAndNonFiniteOnesAreFlagged) {
  EXPECT_FALSE(settings::types::read_settings_text(R"({"tts_speed":1e39})").has_value());
  EXPECT_FALSE(settings::types::read_settings_value(Json{{"video_default_fps", 1e39}}).has_value());

  KorvaleSettings s;
  EXPECT_EQ(settings::types::check_finite(s), "");
  s.video_default_fps = std::numeric_limits<float>::infinity();
  EXPECT_EQ(settings::types::check_finite(s), "`video_default_fps` must be a finite number, got inf");
  s.tts_speed = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(settings::types::check_finite(s), "`tts_speed` must be a finite number, got nan");
}

TEST(SettingsDocument, AlsoReadsTheArrayFormOfEachRecord) {
  KorvaleSettings s = read_ok(R"(["small", true])");
  KorvaleSettings expected;
  expected.whisper_model = "small";
  expected.launch_at_login = true;
  EXPECT_EQ(s, expected);
  s = read_ok(R"({"cloud_stt":["deepgram"]})");
  EXPECT_EQ(s.cloud_stt.provider, "deepgram");
  EXPECT_EQ(s.cloud_stt.model, "scribe_v1");
  EXPECT_FALSE(settings::types::read_settings_text(R"({"cloud_stt":["a","b","c"]})").has_value());
}
