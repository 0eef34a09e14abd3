// The plain-text board description agents read.
#include <gtest/gtest.h>

#include "modules/board/mcp/describe.hpp"

using namespace korvale;
namespace describe = korvale::board::mcp::describe;

namespace {

std::string render(std::string_view elements_json, std::uint64_t version = 1) {
  const Json elements = Json::parse(elements_json);
  return describe::render(&elements, version);
}

// The element lines only (between the heading and the next blank line).
std::string element_lines(const std::string& text) {
  const std::string heading = "Elements, top to bottom:\n";
  auto at = text.find(heading);
  if (at == std::string::npos) return "";
  at += heading.size();
  const auto end = text.find("\n\n", at);
  return end == std::string::npos ? text.substr(at) : text.substr(at, end + 1 - at);
}

}  // namespace

TEST(Describe, TheWorkedExampleByteForByte) {
  const std::string text = render(R"([
    {"id": "r1", "type": "rectangle", "x": 100, "y": 200, "width": 160, "height": 60, "groupIds": ["g2xK9aQz71"]},
    {"id": "t1", "type": "text", "x": 120, "y": 215, "width": 40, "height": 25, "text": "Login",
     "groupIds": ["g2xK9aQz71"]},
    {"id": "r2", "type": "rectangle", "x": 400, "y": 190, "width": 160, "height": 60, "locked": true},
    {"id": "a1", "type": "arrow", "x": 260, "y": 230, "width": 140, "height": 0,
     "startBinding": {"elementId": "r1"}, "endBinding": {"elementId": "r2"}}])",
                                  7);
  EXPECT_EQ(text,
            "Board version 7, 4 elements.\n"
            "arrow \u00d71, rectangle \u00d72, text \u00d71\n"
            "Occupies (100, 190) to (560, 260).\n"
            "\n"
            "Elements, top to bottom:\n"
            "  [r2] rectangle at (400, 190) size 160\u00d760 (locked)\n"
            "  [r1] rectangle at (100, 200) size 160\u00d760\n"
            "  [t1] text at (120, 215) size 40\u00d725 text \"Login\"\n"
            "  [a1] arrow at (260, 230) size 140\u00d70\n"
            "\n"
            "Connections:\n"
            "  r1 -> r2 (arrow a1)\n"
            "\n"
            "Groups:\n"
            "  g2xK9aQz: r1, t1\n");
}

TEST(Describe, EmptyBoards) {
  EXPECT_EQ(describe::render(nullptr, 3), "This board is empty.");
  const Json not_array = Json::object();
  EXPECT_EQ(describe::render(&not_array, 3), "This board is empty.");
  EXPECT_EQ(render("[]", 3), "This board is empty. Version 3.");
  EXPECT_EQ(render(R"([{"id": "a", "isDeleted": true}, {"id": "b", "isDeleted": true}])", 3),
            "This board is empty. Version 3.");
}

TEST(Describe, OneElementAndMissingMembers) {
  EXPECT_EQ(render(R"([{"x": 5}])", 2),
            "Board version 2, 1 elements.\n"
            "element \u00d71\n"
            "Occupies (5, 0) to (5, 0).\n"
            "\n"
            "Elements, top to bottom:\n"
            "  [?] element at (5, 0)\n");
  // Not an object: an element of type element with id ? at (0, 0), no size.
  EXPECT_EQ(element_lines(render(R"([5, {"id": "w", "type": "t", "width": 0, "height": 5}])")),
            "  [?] element at (0, 0)\n  [w] t at (0, 0) size 0\u00d75\n");
  // Members of the wrong kind count as absent; "isDeleted" must be the boolean true.
  EXPECT_EQ(element_lines(render(R"([{"id": 7, "type": ["r"], "x": "9", "width": 0, "height": 0, "text": "",
                                     "locked": "yes", "isDeleted": 1}])")),
            "  [?] element at (0, 0)\n");
}

TEST(Describe, ReadingOrderIsBandThenXThenScene) {
  const std::string text = render(R"([
    {"id": "b50", "y": 50, "x": 0},
    {"id": "b49", "y": 49, "x": 900},
    {"id": "same1", "y": 120, "x": 10},
    {"id": "minus", "y": -1, "x": 5000},
    {"id": "same2", "y": 110, "x": 10},
    {"id": "zero", "y": 0, "x": 0},
    {"id": "negzero", "y": 130, "x": -0.0},
    {"id": "poszero", "y": 100, "x": 0.0},
    {"id": "huge", "y": 1e300, "x": 0},
    {"id": "tiny", "y": -1e300, "x": 0}])");
  EXPECT_EQ(element_lines(text),
            "  [tiny] element at (0, " + describe::whole(-1e300) +
                ")\n"
                "  [minus] element at (5000, -1)\n"
                "  [zero] element at (0, 0)\n"
                "  [b49] element at (900, 49)\n"
                "  [b50] element at (0, 50)\n"
                "  [negzero] element at (-0, 130)\n"
                "  [poszero] element at (0, 100)\n"
                "  [same1] element at (10, 120)\n"
                "  [same2] element at (10, 110)\n"
                "  [huge] element at (0, " +
                describe::whole(1e300) + ")\n");
}

TEST(Describe, WholeNumbersAsPrintfWritesThem) {
  struct Row {
    double v;
    const char* text;
  };
  for (const Row& r : {Row{12.5, "12"}, Row{13.5, "14"}, Row{-0.4, "-0"}, Row{-0.5, "-0"}, Row{0.5, "0"},
                       Row{2.4999, "2"}, Row{-7.6, "-8"}, Row{1e21, "1000000000000000000000"}}) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(describe::whole(r.v), r.text);
  }
  EXPECT_EQ(element_lines(render(R"([{"id": "n", "x": 12.5, "y": 13.5, "width": -0.4, "height": 1e21}])")),
            "  [n] element at (12, 14) size -0\u00d71000000000000000000000\n");
}

TEST(Describe, TextsAreQuotedWithHiddenCharactersEscaped) {
  EXPECT_EQ(element_lines(render(R"([{"id": "t", "text": "say \"hi\"\nnow\t\u0000 e\u0301 \u00e9 'q' \u200b"}])")),
            "  [t] element at (0, 0) text \"say \\\"hi\\\"\\nnow\\t\\0 e\\u{301} \u00e9 'q' \\u{200b}\"\n");
}

TEST(Describe, ConnectionsOnlyForBoundArrows) {
  const std::string text = render(R"([
    {"id": "a1", "type": "arrow", "endBinding": {"elementId": "r9"}},
    {"id": "a2", "type": "arrow"},
    {"type": "arrow", "startBinding": {"elementId": "x"}, "endBinding": {"elementId": 5}},
    {"id": "l1", "type": "line", "startBinding": {"elementId": "x"}},
    {"id": "A", "type": "Arrow", "startBinding": {"elementId": "x"}},
    {"id": "a3", "type": "arrow", "startBinding": {"elementId": "gone"}, "endBinding": {"elementId": "y"},
     "isDeleted": true},
    {"id": "a4", "type": "arrow", "startBinding": {"elementId": "gone"}, "endBinding": null},
    {"id": "gone", "type": "rectangle", "isDeleted": true}])");
  const auto at = text.find("\nConnections:\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at),
            "\nConnections:\n"
            "  loose -> r9 (arrow a1)\n"
            "  x -> loose (arrow ?)\n"
            "  gone -> loose (arrow a4)\n");
  EXPECT_EQ(render(R"([{"id": "a2", "type": "arrow"}, {"id": "l", "type": "line"}])").find("Connections"),
            std::string::npos);
}

TEST(Describe, GroupsByFullIdShownByEightCharacters) {
  const std::string text = render(R"([
    {"id": "a", "groupIds": ["abcdefgh-1234567890ab", "zz"]},
    {"id": "b", "groupIds": ["abcdefgh-other", 5, "zz", "zz"]},
    {"id": "c", "groupIds": ["abcdefgh-1234567890ab"], "isDeleted": true},
    {"id": "d", "groupIds": "zz"},
    {"id": "e", "groupIds": ["\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"]}])");
  const auto at = text.find("\nGroups:\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at),
            "\nGroups:\n"
            "  abcdefgh: a\n"
            "  abcdefgh: b\n"
            "  zz: a, b, b\n"
            "  \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9: e\n");
  EXPECT_EQ(render(R"([{"id": "a"}])").find("Groups"), std::string::npos);
}

TEST(Describe, TheAreaLineIsLeftOutForNegativeWidths) {
  EXPECT_EQ(render(R"([{"id": "n", "x": 10, "width": -20, "height": 5}])"),
            "Board version 1, 1 elements.\n"
            "element \u00d71\n"
            "\n"
            "Elements, top to bottom:\n"
            "  [n] element at (10, 0) size -20\u00d75\n");
}
