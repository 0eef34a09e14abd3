// Field tables: the generic reader gives exactly the texts of ObjectReader
// called field by field, and the generic writer puts keys in table order.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::util {
namespace {

enum class Level { Low, High };
constexpr auto json_enum_names(Level) {
  return std::array<EnumName<Level>, 2>{{{Level::Low, "low"}, {Level::High, "high"}}};
}

struct Item {
  std::uint8_t n = 0;
  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields = std::tuple{required("n", &Item::n)};
  bool operator==(const Item&) const = default;
};

Json doubled(const std::uint32_t& v) { return Json(std::uint64_t{v} * 2); }

struct Rec {
  std::string name;
  std::uint16_t port = 7;
  std::uint32_t seq = 9;
  std::optional<std::string> note;
  std::optional<bool> flag;
  Level level = Level::Low;
  std::vector<Item> items;
  float speed = 1.05f;
  double ratio = 0.5;
  static constexpr std::string_view json_name = "Rec";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      required("name", &Rec::name),
      defaulted("port", &Rec::port),
      defaulted("seq", &Rec::seq, 0),
      optional("note", &Rec::note),
      optional("flag", &Rec::flag).omit_empty(),
      defaulted("level", &Rec::level),
      defaulted("items", &Rec::items),
      defaulted("speed", &Rec::speed),
      defaulted("ratio", &Rec::ratio)};
  bool operator==(const Rec&) const = default;
};

// The same record read by hand, call by call: the reference for every text.
struct ByHand {
  Rec r;
  static constexpr std::string_view json_name = "Rec";
  static constexpr bool json_accepts_array = true;
  static Result<ByHand> read(ObjectReader& in) {
    ByHand h;
    Rec& r = h.r;
    r.seq = 0;
    in.required("name", r.name);
    in.defaulted("port", r.port);
    in.defaulted("seq", r.seq);
    in.optional("note", r.note);
    in.optional("flag", r.flag);
    in.defaulted("level", r.level);
    in.defaulted("items", r.items);
    in.defaulted("speed", r.speed);
    in.defaulted("ratio", r.ratio);
    return h;
  }
};

struct ReadCase {
  const char* text;
  const char* error;  // empty: reads
};

TEST(JsonFields, ReadsAsObjectReaderDoesFieldByField) {
  const ReadCase cases[] = {
      // Main paths: defaults, fallback, unknown keys ignored.
      {R"({"name":"a"})", ""},
      {R"({"name":"a","port":80,"seq":3,"note":"x","flag":true,"level":"high","items":[{"n":1}],"extra":[1,{}]})", ""},
      {R"({"name":"a","note":null,"flag":null})", ""},
      {R"(["a",80,3,null,true])", ""},
      // Missing, wrong type, out of range.
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","port":null})", "invalid type: null, expected u16 at line 1 column 23"},
      {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
      {R"({"name":"a","items":[{"n":256}]})", "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {R"({"name":"a","items":[{}]})", "missing field `n` at line 1 column 23"},
      {R"({"name":"a","level":"mid"})", "unknown variant `mid`, expected `low` or `high` at line 1 column 25"},
      {R"({"name":"a","speed":1e39})", "number out of range at line 1 column 24"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      // Several faults: the first in text order wins; a missing field comes last.
      {R"({"port":"x","name":2})", "invalid type: string \"x\", expected u16 at line 1 column 11"},
      {R"({"level":"x","port":"y"})", "unknown variant `x`, expected `low` or `high` at line 1 column 12"},
      {R"({"ratio":true})", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
      {R"({"name":"a","port":1,)", "EOF while parsing a value at line 1 column 21"},
      // Array form: positional, short and long.
      {R"([])", "invalid length 0, expected struct Rec with 9 elements at line 1 column 2"},
      {R"(["a",80])", "invalid length 3, expected struct Rec with 9 elements at line 1 column 8"},
      {R"(["a",1,2,null,null,"low",[],1.0,2.0,3])", "trailing characters at line 1 column 37"},
      {R"("a")", "invalid type: string \"a\", expected struct Rec at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto by_table = read_record<Rec>(std::string_view(c.text));
    auto by_hand = read_record<ByHand>(std::string_view(c.text));
    ASSERT_EQ(by_table.has_value(), by_hand.has_value());
    if (by_table) {
      EXPECT_EQ(*by_table, by_hand->r);
      EXPECT_STREQ(c.error, "");
    } else {
      EXPECT_EQ(by_table.error(), by_hand.error());
      EXPECT_EQ(by_table.error(), c.error);
    }
    // From an already-parsed value: the same outcome without positions.
    if (auto parsed = parse_json_text(c.text)) {
      auto a = read_record<Rec>(*parsed);
      auto b = read_record<ByHand>(*parsed);
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) EXPECT_EQ(*a, b->r);
      else EXPECT_EQ(a.error(), b.error());
    }
  }
}

TEST(JsonFields, AbsentAndNullKeysReadByMode) {
  auto r = read_record<Rec>(std::string_view(R"({"name":"a","note":null})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->port, 7);           // the member's default
  EXPECT_EQ(r->seq, 0u);           // the table's fallback
  EXPECT_FALSE(r->note.has_value());
  EXPECT_FALSE(r->flag.has_value());
  EXPECT_FLOAT_EQ(r->speed, 1.05f);
}

struct WriteOnly {
  std::uint32_t count = 0;
  std::optional<std::string> a, b;
  static constexpr auto json_fields = std::tuple{
      required("count", &WriteOnly::count).written_as(&doubled),
      optional("a", &WriteOnly::a).omit_empty(),
      optional("b", &WriteOnly::b)};
};

TEST(JsonFields, WritesKeysInTableOrder) {
  Rec full;
  full.name = "a";
  full.note = "n";
  full.flag = false;
  full.level = Level::High;
  full.items = {Item{1}, Item{2}};
  full.ratio = std::numeric_limits<double>::quiet_NaN();
  Rec empty;
  empty.ratio = std::numeric_limits<double>::infinity();
  struct WriteCase {
    Json value;
    const char* text;
  } cases[] = {
      {write_fields(full),
       R"({"name":"a","port":7,"seq":9,"note":"n","flag":false,"level":"high","items":[{"n":1},{"n":2}],"speed":1.05,"ratio":null})"},
      {write_fields(empty), R"({"name":"","port":7,"seq":9,"note":null,"level":"low","items":[],"speed":1.05,"ratio":null})"},
      {write_fields(WriteOnly{21, "x", std::nullopt}), R"({"count":42,"a":"x","b":null})"},
      {write_fields(WriteOnly{}), R"({"count":0,"b":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_compact(c.value), c.text);
  // The written values are Json nulls, not NaN numbers.
  EXPECT_TRUE(write_fields(full)["ratio"].is_null());
}

TEST(JsonFields, WrittenTextReadsBackEqual) {
  Rec r;
  r.name = "ä\n\"q\"";
  r.port = 65535;
  r.seq = 4294967295u;
  r.note = "";
  r.flag = true;
  r.level = Level::High;
  r.items = {Item{255}};
  r.speed = 16.7f;
  r.ratio = 1e-7;
  auto back = read_record<Rec>(std::string_view(to_json_compact(write_fields(r))));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

}  // namespace
}  // namespace korvale::util
