// Writers: the compact and pretty layouts, float texts, escapes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::util {
namespace {

TEST(JsonWrite, CompactAndPrettyLayouts) {
  Json j = Json::object();
  j["a"] = 1;
  j["b"] = Json::array({1, 2});
  j["c"] = Json::object();
  j["d"] = Json::array();
  j["e"] = Json{{"z", true}, {"y", nullptr}};
  EXPECT_EQ(to_json_compact(j), R"({"a":1,"b":[1,2],"c":{},"d":[],"e":{"z":true,"y":null}})");
  EXPECT_EQ(to_json_pretty(j),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": {\n    \"z\": true,\n    \"y\": null\n  }\n}");
  EXPECT_EQ(to_json_pretty(Json::object()), "{}");
  EXPECT_EQ(to_json_pretty(Json(-5)), "-5");
  auto back = parse_json_text(to_json_pretty(j));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j);
}

TEST(JsonWrite, StringsRawUtf8AndMinimalEscapes) {
  Json s = std::string("q\"b\\n\n\t\b\f\r\x01\x1f\x7f \xE2\x80\x94\xC3\xA9/");
  EXPECT_EQ(to_json_compact(s), "\"q\\\"b\\\\n\\n\\t\\b\\f\\r\\u0001\\u001f\x7f \xE2\x80\x94\xC3\xA9/\"");
}

TEST(JsonWrite, FloatTexts) {
  const std::vector<std::pair<double, std::string>> f64 = {
      {1.0, "1.0"},       {0.1, "0.1"},         {120.0, "120.0"},  {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e20, "1e20"},       {1.5e300, "1.5e300"}, {1e-7, "1e-7"},
      {1e-5, "0.00001"},  {1e-6, "1e-6"},       {0.0001, "0.0001"}, {-0.0, "-0.0"},
      {123456.789, "123456.789"}, {1.8446744073709552e19, "1.8446744073709552e19"},
      {5e-324, "5e-324"}, {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const auto& [v, text] : f64) {
    EXPECT_EQ(format_f64(v), text);
    EXPECT_EQ(to_json_compact(Json(v)), text);
  }
  const std::vector<std::pair<float, std::string>> f32 = {
      {1.05f, "1.05"}, {16.7f, "16.7"}, {1.0f, "1.0"}, {0.1f, "0.1"}, {3.4028235e38f, "3.4028235e38"}};
  for (const auto& [v, text] : f32) {
    EXPECT_EQ(format_f32(v), text);
    EXPECT_EQ(to_json_compact(json_f32(v)), text);
    // What is written reads back as the same float.
    EXPECT_EQ(read_record<float>(text).value(), v);
  }
  EXPECT_EQ(format_f32(1e14f), "1e14");
  EXPECT_EQ(to_json_compact(Json(std::nan(""))), "null");
  EXPECT_EQ(to_json_compact(Json(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWrite, DeepValueDoesNotRecurse) {
  Json v = Json::array();
  for (int k = 0; k < 100000; ++k) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  EXPECT_EQ(to_json_compact(v).size(), 2u * 100001u);
}

}  // namespace
}  // namespace korvale::util
