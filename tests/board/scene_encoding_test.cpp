// The compaction's encoder against the JSON library's compact dump, byte for
// byte: over scenes as the editor sends them (compact, pretty, ASCII-only)
// and over a generated corpus of every spelling of numbers and strings,
// repeated and escaped keys, white space and deep nesting.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/board/crud.hpp"
#include "modules/board/scene.hpp"
#include "scene_reference.hpp"
#include "support/realistic_scene.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

// Random JSON texts, written byte by byte so that every spelling the
// grammar allows turns up.
class TextGen {
 public:
  explicit TextGen(std::uint64_t seed) : rng_(seed) {}

  // A scene: an object with other members around an "elements" array (now
  // and then two of them), elements marked deleted in every way and not.
  std::string scene() {
    out_.clear();
    space();
    out_ += '{';
    const int members = 1 + pick(4);
    const int at = pick(members), again = pick(6) == 0 ? pick(members) : -1;
    for (int m = 0; m < members; ++m) {
      if (m) comma();
      if (m == at || m == again) {
        space();
        out_ += "\"elements\"";
        colon();
        elements();
      } else {
        key();
        colon();
        value(1 + pick(3));
      }
    }
    space();
    out_ += '}';
    space();
    return out_;
  }

  // A scene whose one other member nests `depth` arrays and objects.
  std::string deep_scene(int depth) {
    out_ = R"({"elements":[{"isDeleted":true},{"id":"k"}],"deep":)";
    for (int d = 0; d < depth; ++d) out_ += d % 2 ? "{\"k\":" : "[";
    number();
    for (int d = depth - 1; d >= 0; --d) out_ += d % 2 ? "}" : "]";
    out_ += '}';
    return out_;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::uint64_t bits() { return rng_(); }

  void space() {
    static const char* const kSpace[] = {" ", "\n", "\t", "\r\n  ", "  "};
    if (pick(4) == 0) out_ += kSpace[pick(5)];
  }
  void comma() {
    space();
    out_ += ',';
    space();
  }
  void colon() {
    space();
    out_ += ':';
    space();
  }

  void elements() {
    out_ += '[';
    const int n = pick(6);
    for (int e = 0; e < n; ++e) {
      if (e) comma();
      if (pick(8) == 0) {
        value(2);  // not an object
        continue;
      }
      out_ += '{';
      static const char* const kFlags[] = {
          "", "\"isDeleted\":true", "\"isDeleted\":false", "\"isDeleted\":\"true\"", "\"isDeleted\":1",
          "\"isDeleted\":null", "\"isDeleted\":true,\"isDeleted\":false", "\"isDeleted\":false,\"isDeleted\":true",
          "\"isD\\u0065leted\":true"};
      const int members = pick(5);
      const int flag_at = pick(members + 1);
      bool first = true;
      for (int m = 0; m <= members; ++m) {
        if (m == flag_at) {
          const char* flag = kFlags[pick(9)];
          if (*flag) {
            if (!first) comma();
            first = false;
            out_ += flag;
          }
        }
        if (m == members) break;
        if (!first) comma();
        first = false;
        key();
        colon();
        value(1 + pick(3));
      }
      out_ += '}';
    }
    out_ += ']';
  }

  void value(int depth) {
    const int kind = depth <= 0 ? pick(4) : pick(6);
    switch (kind) {
      case 0: number(); break;
      case 1: string(); break;
      case 2: out_ += pick(3) == 0 ? "null" : pick(2) ? "true" : "false"; break;
      case 3: number(); break;
      case 4: {
        out_ += '[';
        const int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i) comma();
          value(depth - 1);
        }
        out_ += ']';
        break;
      }
      default: {
        out_ += '{';
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
          if (i) comma();
          key();
          colon();
          value(depth - 1);
        }
        out_ += '}';
      }
    }
  }

  // Keys from a small set, so that they repeat, tie and differ in their
  // last byte or only in length; some spelled with escapes.
  void key() {
    static const char* const kKeys[] = {
        "\"a\"", "\"b\"", "\"ab\"", "\"a\\u0062\"", "\"A\"", "\"\"", "\"é\"", "\"\\u00e9\"", "\"z\"", "\"id\"",
        "\"\\u0000\"", "\"a\\u0000\"", "\"x y\"", "\"\\\"q\"", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\"", "\"~\""};
    if (pick(6) == 0) return string();
    out_ += kKeys[pick(sizeof kKeys / sizeof *kKeys)];
  }

  void number() {
    char buf[64];
    switch (pick(9)) {
      case 0: out_ += std::to_string(static_cast<std::int64_t>(bits())); break;
      case 1: out_ += std::to_string(pick(2001) - 1000); break;
      case 2: out_ += std::to_string((bits() | (std::uint64_t{1} << 63))); break;  // beyond the signed range
      case 3: {
        static const char* const kInts[] = {"0", "-0", "9223372036854775807", "-9223372036854775808",
                                            "9223372036854775808", "18446744073709551615", "1", "-1"};
        out_ += kInts[pick(8)];
        break;
      }
      case 4: {
        // Any finite double, at any precision and in either notation.
        // (Rounded to fewer digits, the largest ones would overflow.)
        double d;
        do {
          const std::uint64_t b = bits();
          std::memcpy(&d, &b, sizeof d);
          std::snprintf(buf, sizeof buf, pick(2) ? "%.*g" : "%.*e", 1 + pick(17), d);
        } while (!std::isfinite(d) || !std::isfinite(std::strtod(buf, nullptr)));
        out_ += buf;
        break;
      }
      case 5: {
        // A fraction: digits, a point, digits (trailing zeros too).
        if (pick(3) == 0) out_ += '-';
        out_ += std::to_string(pick(3) ? pick(1000) : static_cast<int>(bits() % 1000000000));
        out_ += '.';
        for (int i = 0, n = 1 + pick(20); i < n; ++i) out_ += static_cast<char>('0' + pick(pick(3) ? 10 : 1));
        break;
      }
      case 6: {
        // An exponent, with every way of writing it.
        if (pick(3) == 0) out_ += '-';
        out_ += std::to_string(pick(100));
        if (pick(2)) out_ += "." + std::to_string(pick(1000));
        out_ += pick(2) ? 'e' : 'E';
        if (pick(3) == 0) out_ += pick(2) ? '+' : '-';
        if (pick(4) == 0) out_ += '0';
        out_ += std::to_string(pick(300));
        break;
      }
      case 7: {
        static const char* const kFloats[] = {
            "-0.0", "0.0", "0e0", "-0e-0", "1E2", "1e+5", "1.5e-7", "5e-324", "4.9e-324", "2.2250738585072014e-308",
            "1.7976931348623157e308", "0.1", "100000000000000000000.0", "1e-400", "-1e-400", "123456789012345678901.5",
            "1.0", "1e15", "1e16", "1e-4", "1e-5", "0.30000000000000004", "9007199254740993.0", "1e21"};
        out_ += kFloats[pick(sizeof kFloats / sizeof *kFloats)];
        break;
      }
      default:
        std::snprintf(buf, sizeof buf, "%.17g", std::uniform_real_distribution<double>(-3000, 3000)(rng_));
        out_ += buf;
    }
  }

  void string() {
    out_ += '"';
    for (int i = 0, n = pick(12); i < n; ++i) {
      switch (pick(9)) {
        case 0: {
          static const char* const kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
          out_ += kEscapes[pick(8)];
          break;
        }
        case 1: {
          // A control character, or one that is not, as \u with either case.
          char buf[8];
          const unsigned c = pick(3) ? pick(0x20) : 0x20 + pick(0x60);
          std::snprintf(buf, sizeof buf, pick(2) ? "\\u%04x" : "\\u%04X", c);
          out_ += buf;
          break;
        }
        case 2: {
          // A code point of the basic plane (no surrogate) as \u.
          unsigned c;
          do c = 0x80 + pick(0xFF80);
          while (c >= 0xD800 && c <= 0xDFFF);
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out_ += buf;
          break;
        }
        case 3: {
          // A code point past it as a surrogate pair.
          const unsigned c = pick(0x100000);  // less 0x10000
          char buf[16];
          std::snprintf(buf, sizeof buf, pick(2) ? "\\u%04x\\u%04x" : "\\u%04X\\u%04X", 0xD800 + (c >> 10),
                        0xDC00 + (c & 0x3FF));
          out_ += buf;
          break;
        }
        case 4: {
          static const char* const kUtf8[] = {"é", "—", "✓", "\xF0\x9F\x98\x80", "\x7F", "中文", "\xC2\x80",
                                              "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
          out_ += kUtf8[pick(9)];
          break;
        }
        default:
          for (int k = 0, m = 1 + pick(pick(4) ? 8 : 40); k < m; ++k) {
            char c = static_cast<char>(0x20 + pick(0x5F));
            out_ += c == '"' || c == '\\' ? 'q' : c;
          }
      }
    }
    out_ += '"';
  }

  std::mt19937_64 rng_;
  std::string out_;
};

}  // namespace

// Scenes as the editor sends them, then pretty and ASCII-only forms of the
// same (the library writes those from the editor's member order).
TEST(BoardSceneEncoding, RealisticScenesMatchTheLibrarysDump) {
  int compared = 0;
  for (const auto& [seed, deleted_every] : {std::pair{1u, 20}, std::pair{2u, 3}, std::pair{3u, 1}}) {
    std::uint32_t count = 0;
    const std::string compact = realistic_scene(300'000, 'a', &count, deleted_every, seed);
    const Json parsed = Json::parse(compact);
    for (const std::string& text : {compact, parsed.dump(2), parsed.dump(-1, ' ', /*ensure_ascii=*/true)}) {
      const std::string expected = library_compaction(text);
      ASSERT_NE(expected, text) << "seed " << seed;  // elements were removed
      EXPECT_TRUE(board::crud::compact_deleted(text) == expected) << "seed " << seed << ", " << text.size() << " bytes";
      ++compared;
    }
  }
  EXPECT_EQ(compared, 9);
}

TEST(BoardSceneEncoding, AGeneratedCorpusMatchesTheLibrarysDump) {
  TextGen gen(20261227);
  int compacted = 0, kept = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = gen.scene();
    ASSERT_TRUE(board::scene::parse(text).ok()) << text;
    const std::string expected = library_compaction(text);
    const std::string got = board::crud::compact_deleted(text);
    ASSERT_EQ(got, expected) << text;
    ++(got == text ? kept : compacted);
  }
  // Both outcomes are well represented.
  EXPECT_GT(compacted, 1000);
  EXPECT_GT(kept, 1000);
  // Nesting up to the parser's limit.
  for (int depth : {8, 100, 400, static_cast<int>(board::scene::MAX_DEPTH) - 3}) {
    const std::string text = gen.deep_scene(depth);
    ASSERT_TRUE(board::scene::parse(text).ok()) << depth;
    EXPECT_EQ(board::crud::compact_deleted(text), library_compaction(text)) << depth;
  }
}
