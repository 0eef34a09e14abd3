// Strict parser and record reader: exact error texts and positions.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "util/json_depth.hpp"
#include "util/json_read.hpp"

namespace korvale::util {
namespace {

enum class Theme { System, Light, Dark };
constexpr auto json_enum_names(Theme) {
  return std::array<EnumName<Theme>, 3>{{{Theme::System, "system"}, {Theme::Light, "light"}, {Theme::Dark, "dark"}}};
}
enum class Mode { Local, Cloud };
constexpr auto json_enum_names(Mode) {
  return std::array<EnumName<Mode>, 2>{{{Mode::Local, "local"}, {Mode::Cloud, "cloud"}}};
}

struct Preset {
  std::string id, label;
  static constexpr std::string_view json_name = "TransformPreset";
  static constexpr bool json_accepts_array = true;
  static Result<Preset> read(ObjectReader& r) {
    Preset p;
    r.required("id", p.id);
    r.required("label", p.label);
    return p;
  }
};

struct Hotkeys {
  std::string toggle = "Cmd+Shift+J";
  std::string speak = "Cmd+Shift+A";
  static constexpr std::string_view json_name = "HotkeyConfig";
  static constexpr bool json_accepts_array = true;
  static Result<Hotkeys> read(ObjectReader& r) {
    Hotkeys h;
    r.defaulted("toggle", h.toggle);
    r.defaulted("speak", h.speak);
    return h;
  }
};

struct Settings {
  std::string whisper_model = "medium";
  std::uint16_t port = 0;
  std::uint64_t delay = 120;
  float tts_speed = 1.05f;
  Theme theme = Theme::System;
  Mode mode = Mode::Local;
  Hotkeys hotkeys;
  std::vector<std::string> favorites{"en"};
  std::vector<Preset> presets;
  std::optional<std::string> note;
  static constexpr std::string_view json_name = "KorvaleSettings";
  static Result<Settings> read(ObjectReader& r) {
    Settings s;
    r.defaulted("whisper_model", s.whisper_model);
    r.defaulted("board_mcp_port", s.port);
    r.defaulted("remote_paste_delay_ms", s.delay);
    r.defaulted("tts_speed", s.tts_speed);
    r.defaulted("theme", s.theme);
    r.defaulted("mode", s.mode);
    r.defaulted("hotkeys", s.hotkeys);
    r.defaulted("language_favorites", s.favorites);
    r.defaulted("presets", s.presets);
    r.optional("note", s.note);
    return s;
  }
};

std::string deep(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

struct Case {
  std::string text;
  std::string error;  // empty: reads
};

TEST(JsonRecordText, ErrorsCarryTheirTextAndPosition) {
  const std::vector<Case> cases = {
      {"{}", ""},
      {"{\"mode\":\"cloud\",\"later_key\":{\"a\":[null]}}", ""},
      {"{\"theme\":\"Dark\"}", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 15"},
      {"{\"mode\":\"Cloud\"}", "unknown variant `Cloud`, expected `local` or `cloud` at line 1 column 15"},
      {"{\n  \"theme\": \"Dark\"\n}", "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 2 column 17"},
      {"{\"theme\":5}", "expected value at line 1 column 10"},
      {"{\"board_mcp_port\":70000}", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {"{\"board_mcp_port\":-1}", "invalid value: integer `-1`, expected u16 at line 1 column 20"},
      {"{\"remote_paste_delay_ms\":120.0}", "invalid type: floating point `120.0`, expected u64 at line 1 column 30"},
      {"{\"remote_paste_delay_ms\":120.5}", "invalid type: floating point `120.5`, expected u64 at line 1 column 30"},
      {"{\"remote_paste_delay_ms\":\"abc\"}", "invalid type: string \"abc\", expected u64 at line 1 column 30"},
      {"{\"tts_speed\":1.05,\"tts_speed\":1}", "duplicate field `tts_speed` at line 1 column 29"},
      {"{\"whisper_model\":null}", "invalid type: null, expected a string at line 1 column 21"},
      {"{\"whisper_model\":{\"a\":1}}", "invalid type: map, expected a string at line 1 column 17"},
      {"{\"tts_speed\":true}", "invalid type: boolean `true`, expected f32 at line 1 column 17"},
      {"{\"tts_speed\":1e39}", "number out of range at line 1 column 17"},
      {"{\"presets\":[{\"id\":\"a\"}]}", "missing field `label` at line 1 column 22"},
      {"{\"presets\":[{\"label\":5}]}", "invalid type: integer `5`, expected a string at line 1 column 22"},
      {"{\"presets\":[[\"x\"]]}", "invalid length 1, expected struct TransformPreset with 2 elements at line 1 column 17"},
      {"{\"hotkeys\":5}", "invalid type: integer `5`, expected struct HotkeyConfig at line 1 column 12"},
      {"{\"hotkeys\":[\"a\",\"b\",\"c\"]}", "trailing characters at line 1 column 21"},
      {"{\"language_favorites\":{}}", "invalid type: map, expected a sequence at line 1 column 22"},
      {"{\"language_favorites\":[\"en\",5]}", "invalid type: integer `5`, expected a string at line 1 column 29"},
      {"[]", "invalid type: sequence, expected struct KorvaleSettings at line 1 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct KorvaleSettings at line 1 column 3"},
      // The first fault in text order wins, as when the text is streamed.
      {"{\"board_mcp_port\":70000, ", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {"{\"language_favorites\":[[1,", "invalid type: sequence, expected a string at line 1 column 23"},
      {"{\"theme\":\"dark\"", "EOF while parsing an object at line 1 column 15"},
      {"{\"theme\":\"dark\"} x", "trailing characters at line 1 column 18"},
      {"{\"tts_speed\":1,\"tts_speed\"", "duplicate field `tts_speed` at line 1 column 26"},
      {"{\"unknown\":[1,}", "expected value at line 1 column 15"},
      // Deep nesting: skipped when unknown, refused by type where read.
      {"{\"x\":" + deep(100000) + "}", ""},
      {"{\"language_favorites\":" + deep(100000) + "}", "invalid type: sequence, expected a string at line 1 column 23"},
      {"{\"x\":" + std::string(100000, '['), "EOF while parsing a list at line 1 column 100005"},
  };
  for (const auto& c : cases) {
    auto r = read_record<Settings>(c.text);
    std::string shown = c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << shown << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << shown;
      EXPECT_EQ(r.error(), c.error) << shown;
    }
  }
}

TEST(JsonRecordText, ReadsValuesAndDefaults) {
  auto r = read_record<Settings>(
      R"({"tts_speed":1,"theme":"dark","hotkeys":{"speak":"X"},"language_favorites":[],)"
      R"("presets":[{"id":"a","label":"b","extra":[1]}],"note":null,"board_mcp_port":65535})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tts_speed, 1.0f);
  EXPECT_EQ(r->theme, Theme::Dark);
  EXPECT_EQ(r->hotkeys.speak, "X");
  EXPECT_EQ(r->hotkeys.toggle, "Cmd+Shift+J");
  EXPECT_TRUE(r->favorites.empty());
  ASSERT_EQ(r->presets.size(), 1u);
  EXPECT_EQ(r->presets[0].label, "b");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->port, 65535);
  EXPECT_EQ(r->whisper_model, "medium");

  auto f = read_record<Settings>(R"({"tts_speed":16.7})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->tts_speed, 16.7f);
  auto a = read_record<Hotkeys>(R"(["a"])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->toggle, "a");
  EXPECT_EQ(a->speak, "Cmd+Shift+A");
}

// Built without copies: copying a Json recurses through nlohmann.
Json deep_value(int n) {
  Json v = Json::array();
  for (int k = 0; k < n; ++k) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

Json with_member(const char* key, Json value) {
  Json o = Json::object();
  o[key] = std::move(value);
  return o;
}

TEST(JsonRecordValue, ErrorsHaveNoPosition) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), ""},
      {Json{{"board_mcp_port", 70000}}, "invalid value: integer `70000`, expected u16"},
      {Json{{"board_mcp_port", -1}}, "invalid value: integer `-1`, expected u16"},
      {Json{{"remote_paste_delay_ms", 120.0}}, "invalid type: floating point `120.0`, expected u64"},
      {Json{{"theme", "Dark"}}, "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {Json{{"theme", nullptr}}, "invalid type: null, expected string or map"},
      {Json{{"theme", {{"dark", nullptr}}}}, ""},
      {Json{{"whisper_model", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"whisper_model", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"presets", {{{"id", "a"}}}}}, "missing field `label`"},
      {Json{{"hotkeys", {"a", "b", "c"}}}, "invalid length 3, expected fewer elements in array"},
      {Json{{"tts_speed", 1e300}}, "invalid value: floating point `1e300`, expected f32"},
      {Json::array(), "invalid type: sequence, expected struct KorvaleSettings"},
  };
  for (const auto& [value, error] : cases) {
    auto r = read_record<Settings>(value);
    if (error.empty()) {
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << error;
      EXPECT_EQ(r.error(), error);
    }
  }
}

TEST(JsonRecordValue, DeepValuesNeverCrash) {
  // Skipped when unknown, refused by type where read, refused by depth
  // when taken whole.
  EXPECT_TRUE(read_record<Settings>(with_member("x", deep_value(100000))));
  EXPECT_EQ(read_record<Settings>(with_member("language_favorites", deep_value(100000))).error(),
            "invalid type: sequence, expected a string");
  EXPECT_EQ(read_record<Json>(deep_value(100000)).error(), "recursion limit exceeded");
  EXPECT_TRUE(read_record<Json>(deep_value(100)));
}

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPlace) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
      {deep(127), ""},
      {"{\"a\":[1,2.5,-3,true,null,\"\\u00e9\\ud83d\\ude00\"]}", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_json_text(c.text);
    std::string shown = c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text;
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << shown << " -> " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << shown;
      EXPECT_EQ(r.error(), c.error) << shown;
    }
  }
}

TEST(JsonParse, NumbersAndDuplicates) {
  auto r = parse_json_text(R"({"a":1,"b":[1.0,1e2,-1,18446744073709551615,18446744073709551616,-0],"a":3})");
  ASSERT_TRUE(r) << r.error();
  // The last duplicate wins, at the first one's place.
  EXPECT_EQ(r->begin().key(), "a");
  EXPECT_EQ((*r)["a"], 3);
  const Json& b = (*r)["b"];
  EXPECT_TRUE(b[0].is_number_float());
  EXPECT_TRUE(b[1].is_number_float());
  EXPECT_TRUE(b[2].is_number_integer() && !b[2].is_number_unsigned());
  EXPECT_TRUE(b[3].is_number_unsigned());
  EXPECT_EQ(b[3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(b[4].is_number_float());
  auto s = parse_json_text(R"("\u00e9\ud83d\ude00\/")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/");
}

TEST(JsonRecord, IntegerWidthsAndSigns) {
  EXPECT_EQ(read_record<std::uint8_t>("256").error(), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(read_record<std::int32_t>("-2147483649").error(),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
  EXPECT_EQ(*read_record<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(read_record<std::uint64_t>("18446744073709551616").error(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(*read_record<double>("7"), 7.0);
  EXPECT_EQ(read_record<bool>("1").error(), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(read_record<std::vector<std::uint32_t>>("[1,\"2\"]").error(),
            "invalid type: string \"2\", expected u32 at line 1 column 6");
  EXPECT_EQ(read_record<std::string>("\"a\\n\\\"\"").value(), "a\n\"");
  EXPECT_EQ(read_record<std::uint32_t>("\"a\\n\\\"\"").error(),
            "invalid type: string \"a\\n\\\"\", expected u32 at line 1 column 7");
}

}  // namespace
}  // namespace korvale::util

namespace korvale::util {
namespace {

// Objects big enough to take the indexed path, with keys given again.
std::string wide_with_repeats(int n) {
  std::string t = "{";
  for (int i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return t + ",\"k3\":\"again\",\"k" + std::to_string(n - 1) + "\":{\"inner\":[1,{\"k3\":1,\"k3\":2}]}}";
}

// The linear reader accepts and builds exactly what nlohmann's parser does.
TEST(JsonLinear, MatchesTheLibraryParserOnEveryInput) {
  std::vector<std::string> inputs = {
      "{}", "[]", "null", "1", "-0", "1e400", "\"\\u00e9\\ud83d\\ude00\"", "[1,2,[3,{\"a\":null}]]",
      R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":{"y":2}})", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "{", "",
      "\"\xff\"", "  {\"a\": true}  ", "{\"a\":1} x", wide_with_repeats(8), wide_with_repeats(40),
      wide_with_repeats(2000),
      // Where a fast reader and the library part ways: a byte-order mark,
      // surrogates paired wrongly or alone, integers at and past 64 bits,
      // negative zeros, exponents, deep nesting.
      "\xEF\xBB\xBF{\"a\":1}", "\"\\ud800\\ue000\"", "\"\\udc00\"", "\"\\ud800\"", "\"\\uD83D\\uDE00\"",
      "\"\\\\ud800\"", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "[-0,-0.0,0.0,-0e1]", "[1E2,1e-400,1.5e300,0.1]", std::string(300, '[') + std::string(300, ']'),
      "{\"a\":\"\\u0000\\t\\\"\"}", "\"\x7f\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\""};
  // A long text with escapes and non-ASCII letters, as a scene arrives.
  std::string scene = "{\"id\":1,\"args\":{\"sceneJson\":\"";
  while (scene.size() < 200000) scene += "{\\\"text\\\":\\\"\xc3\xa9tape \\\\n \xe2\x9c\x93\\\"},";
  inputs.push_back(scene + "\"}}");
  const std::filesystem::path corpus = std::filesystem::path(KORVALE_SOURCE_DIR) / "fuzz" / "corpus";
  for (auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Escaped surrogates far into a text, where it is scanned in blocks, and
  // an escaped backslash before a 'u' that is none.
  const std::string pad(100, 'x');
  for (std::size_t at : {0, 1, 15, 16, 63, 64, 65, 127, 128})
    for (const char* tail : {"\\ud800\\ue000\"]", "\\udc00\"]", "\\uD83D\\uDE00\"]", "\\\\ud800\"]", "\\u00e9\"]"})
      inputs.push_back("[\"" + pad.substr(0, at) + tail);
  // Long strings, whose value may take over the buffer of a text handed over:
  // the first one repeated under its key, lost to a later value, next to a
  // negative zero (which sends the text to the library parser), escaped.
  const std::string big(70000, 'b'), other(80000, 'o');
  std::string escaped = "\"";
  while (escaped.size() < 100000) escaped += "{\\\"k\\\":\\\"\xc3\xa9\\n\\u00e9\\\"},";
  escaped += "\"";
  for (const std::string& t : {"{\"a\":\"" + big + "\",\"a\":1}", "{\"a\":\"" + big + "\",\"a\":\"" + other + "\"}",
                               "{\"a\":{\"s\":\"" + big + "\"},\"a\":{\"s\":\"" + other + "\"}}",
                               "{\"a\":\"" + big + "\",\"b\":-0.0}", "{\"b\":-0.0,\"a\":\"" + big + "\"}",
                               "[\"" + big + "\",\"" + other + "\"," + escaped + "]", "{\"sceneJson\":" + escaped + ",\"n\":1}",
                               "{\"a\":\"" + big + "\"", "[" + escaped + "," + escaped + "]"})
    inputs.push_back(t);
  JsonLinearReader reader(256);  // one reader for every text, as a connection keeps it
  for (const auto& text : inputs) {
    Json expected = Json::parse(text, nullptr, false);
    auto got = parse_json_linear(text);
    ASSERT_EQ(got.has_value(), !expected.is_discarded()) << text.substr(0, 80);
    if (got) {
      EXPECT_EQ(*got, expected) << text.substr(0, 80);
      EXPECT_EQ(got->dump(), expected.dump()) << text.substr(0, 80);  // integer or float kept alike
    }
    // A text handed over whole is read the same.
    auto owned = parse_json_linear(std::string(text));
    ASSERT_EQ(owned.has_value(), got.has_value()) << text.substr(0, 80);
    if (owned) EXPECT_EQ(owned->dump(), got->dump()) << text.substr(0, 80);
    // The reader with a nesting cap: the same value within it.
    const bool too_deep = json_text_depth(text, 256) > 256;
    for (int handed_over = 0; handed_over < 2; ++handed_over) {
      LinearRead read = handed_over ? reader.read(std::string(text)) : reader.read(std::string_view(text));
      ASSERT_EQ(read.too_deep, too_deep) << text.substr(0, 80);
      if (too_deep) continue;
      ASSERT_EQ(read.value.has_value(), got.has_value()) << text.substr(0, 80);
      if (read.value) EXPECT_EQ(read.value->dump(), got->dump()) << text.substr(0, 80);
    }
  }
}

// Past its cap the reader says so, exactly where the nesting scan does,
// JSON or not; at the cap it reads the value.
TEST(JsonLinear, TheReaderRefusesNestingPastItsCapAsTheScanCounts) {
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto objects = [](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += "{\"a\":";
    return t + "1" + std::string(n, '}');
  };
  const std::string long_string = "\"" + std::string(100000, 'q') + "\"";
  const std::vector<std::string> texts = {
      arrays(255), arrays(256), arrays(257), objects(255), objects(256), objects(257),
      std::string(300, '['),                                   // unterminated: no JSON, yet too deep
      std::string(256, '[') + "1" + std::string(255, ']'),     // at the cap, not closed: no JSON
      "[\"" + std::string(400, '[') + "\"]",                   // brackets inside a string
      "[" + long_string + "," + arrays(256) + "]",              // long, 257 deep
      "[" + long_string + "," + arrays(255) + "]",              // long, at the cap
      "\xEF\xBB\xBF" + arrays(257),                            // the slow reader's path
      "[\"\\ud800\\udc00\"," + objects(256) + "]",
  };
  JsonLinearReader reader(256);
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40) + " (" + std::to_string(text.size()) + " bytes)");
    const bool too_deep = json_text_depth(text, 256) > 256;
    for (int handed_over = 0; handed_over < 2; ++handed_over) {
      LinearRead read = handed_over ? reader.read(std::string(text)) : reader.read(std::string_view(text));
      EXPECT_EQ(read.too_deep, too_deep);
      if (too_deep) {
        EXPECT_FALSE(read.value.has_value());
        continue;
      }
      Json expected = Json::parse(text, nullptr, false);
      ASSERT_EQ(read.value.has_value(), !expected.is_discarded());
      if (read.value) EXPECT_EQ(read.value->dump(), expected.dump());
    }
  }
}

// The strict reader keeps a repeated key's last value at its first place,
// for small and large objects alike.
TEST(JsonLinear, StrictReaderKeepsRepeatedKeysInPlace) {
  for (int n : {8, 40, 2000}) {
    auto got = parse_json_text(wide_with_repeats(n));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Json::parse(wide_with_repeats(n))) << n;
    EXPECT_EQ(got->size(), static_cast<std::size_t>(n));
    EXPECT_EQ(got->items().begin().key(), "k0");
    EXPECT_EQ((*got)["k3"], "again");
  }
}

}  // namespace
}  // namespace korvale::util
