// Titles and previews of prompt bodies, and the screenshot name rule.
#include <gtest/gtest.h>

#include <string>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/derive.hpp"
#include "util/text.hpp"

using namespace korvale::prompts;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PromptDerive, TitleAndPreviewTable) {
  const struct {
    std::string body, title, preview;
  } cases[] = {
      {"# Shopping list\n\n- milk\n- eggs\n", "Shopping list", "milk"},
      {"one line only", "one line only", ""},
      {"", "Untitled", ""},
      {"   \n\t\n", "Untitled", ""},
      {"###\nPlan\nDetails\n", "Plan", "Plan"},  // "#" alone is blank for the title only
      {"Title\n> quote", "Title", "quote"},
      {"Title\n> - item", "Title", "- item"},  // no trimming between the removals
      {"Title\n## Notes", "Title", "Notes"},
      {"Title\n*emphasis*", "Title", "emphasis*"},
      {"Title\n1. step", "Title", "1. step"},
      {"Title\r\nSecond\r\n", "Title", "Second"},
      {"\u00a0\u3000Title\u2003\nnext", "Title", "next"},  // Unicode white space trims
      {"#Title\n#\n>\n-*+\n  real  ", "Title", "real"},
      {"Title\n\u00a0\n@screenshot-1", "Title", "@screenshot-1"},
      {repeat("a", 81), repeat("a", 80), ""},
      {repeat("é", 90), repeat("é", 80), ""},
      {"T\n" + repeat("b", 101), "T", repeat("b", 100) + "\u2026"},
      {"T\n" + repeat("b", 100), "T", repeat("b", 100)},
      {"T\n" + repeat("ü", 120), "T", repeat("ü", 100) + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive::derive_title(c.body), c.title) << c.body;
    EXPECT_EQ(derive::derive_preview(c.body), c.preview) << c.body;
  }
}

TEST(PromptDerive, ScreenshotNames) {
  const struct {
    const char* name;
    bool counts;
  } cases[] = {
      {"screenshot-1.webp", true},       {"screenshot-12.webp", true},
      {"screenshot-1-thumb.webp", false}, {"screenshot-1-annotated.webp", false},
      {"photo.webp", false},             {"screenshot-1.png", false},
      {"screenshot-1.webp.partial", false}, {"screenshot-.webp", true},
  };
  for (const auto& c : cases) EXPECT_EQ(crud::is_screenshot_name(c.name), c.counts) << c.name;
}

TEST(PromptLossyUtf8, ReplacesEachInvalidSequence) {
  using korvale::util::lossy_utf8;
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\uFFFDb");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\uFFFD");          // truncated sequence: one mark
  EXPECT_EQ(lossy_utf8("\xe2\x82x"), "\uFFFDx");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate: bytes one by one
  EXPECT_EQ(lossy_utf8("\xc3\xa9\xf0\x9f\x98\x80"), "é😀");
}

}  // namespace
