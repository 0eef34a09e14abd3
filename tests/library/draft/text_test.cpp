// Joining pieces onto a text, and compiling a text against its screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modules/library/prompt/text.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using prompt::append_piece;
using prompt::compile_text_with_screenshots;
namespace fs = std::filesystem;

namespace {

TEST(PromptTextJoin, Table) {
  const struct {
    std::string existing, piece, result;
  } cases[] = {
      {"", "hello", "hello\n"},
      {"hello\n", "world", "hello\n\nworld\n"},
      {"see @screenshot-1\n", "@screenshot-2", "see @screenshot-1 @screenshot-2\n"},
      {"see @screenshot-1\n", "@screenshot-2 @screenshot-3", "see @screenshot-1 @screenshot-2 @screenshot-3\n"},
      {"see @screenshot-1\n", "@screenshot-2@screenshot-3", "see @screenshot-1 @screenshot-2@screenshot-3\n"},
      {"see @screenshot-1\n", "look at @screenshot-2", "see @screenshot-1\n\nlook at @screenshot-2\n"},
      {"some notes\n", "@screenshot-3", "some notes\n\n@screenshot-3\n"},
      {"text\n\n\n", "  more  ", "text\n\nmore\n"},
      {"text \n", " \n ", "text \n"},
      {"no newline", "", "no newline"},
      {"  \n", "x", "x\n"},
      {"@screenshot-1\n\n", "@screenshot-2", "@screenshot-1 @screenshot-2\n"},
      // A no-break space is trimmed at the ends but is not a token separator.
      {"@screenshot-1\n", "\u00a0@screenshot-2\u00a0@screenshot-3\u00a0", "@screenshot-1\n\n@screenshot-2\u00a0@screenshot-3\n"},
      // A token followed by a full stop does not end the text with a token.
      {"see @screenshot-1.\n", "@screenshot-2", "see @screenshot-1.\n\n@screenshot-2\n"},
      {"x @screenshot-007", "@screenshot-8", "x @screenshot-007 @screenshot-8\n"},
      {"x@screenshot-", "@screenshot-8", "x@screenshot-\n\n@screenshot-8\n"},
      {"a\r\n", "b\r\n", "a\n\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_piece(c.existing, c.piece), c.result) << c.existing << " + " << c.piece;
}

TEST(PromptTextCompile, Table) {
  testsupport::TempHome home;
  const fs::path folder = home.root() / "shots";
  fs::create_directories(folder / "screenshot-6.webp");  // a folder named like an image counts
  std::ofstream(folder / "screenshot-2.webp") << "x";
  std::ofstream(folder / "screenshot-4-annotated.webp") << "x";
  std::ofstream(folder / "screenshot-8-thumb.webp") << "x";
  const struct {
    std::string text;
    std::vector<std::uint32_t> referenced, missing;
    std::string plain, markdown;
  } cases[] = {
      {"  Fix this @screenshot-2 and @screenshot-5, then @screenshot-2 again\n", {2, 5}, {5},
       "Fix this @screenshot-2 and @screenshot-5, then @screenshot-2 again",
       "Fix this @screenshot-2 and @screenshot-5, then @screenshot-2 again\n\n*(Missing: @screenshot-5 \u2014 file not found on disk.)*"},
      {"@screenshot-9 @screenshot-3", {9, 3}, {9, 3}, "@screenshot-9 @screenshot-3",
       "@screenshot-9 @screenshot-3\n\n*(Missing: @screenshot-9, @screenshot-3 \u2014 file not found on disk.)*"},
      {"@screenshot-007 and @screenshot-7", {7}, {7}, "@screenshot-007 and @screenshot-7",
       "@screenshot-007 and @screenshot-7\n\n*(Missing: @screenshot-7 \u2014 file not found on disk.)*"},
      {"see @screenshot-4", {4}, {}, "see @screenshot-4", "see @screenshot-4"},
      {"@screenshot-6 @screenshot-8", {6, 8}, {8}, "@screenshot-6 @screenshot-8",
       "@screenshot-6 @screenshot-8\n\n*(Missing: @screenshot-8 \u2014 file not found on disk.)*"},
      {"@screenshot-99999999999", {}, {}, "@screenshot-99999999999", "@screenshot-99999999999"},
      {" \n", {}, {}, "", ""},
      {"", {}, {}, "", ""},
      {"a\u3000@screenshot-2.\u00a0", {2}, {}, "a\u3000@screenshot-2.", "a\u3000@screenshot-2."},
  };
  for (const auto& c : cases) {
    auto got = compile_text_with_screenshots(c.text, folder);
    EXPECT_EQ(got.referenced_ids, c.referenced) << c.text;
    EXPECT_EQ(got.missing_ids, c.missing) << c.text;
    EXPECT_EQ(got.plain, c.plain) << c.text;
    EXPECT_EQ(got.markdown, c.markdown) << c.text;
  }
  // A folder that does not exist: every id missing, nothing created.
  auto gone = compile_text_with_screenshots("@screenshot-2", home.root() / "nowhere");
  EXPECT_EQ(gone.missing_ids, std::vector<std::uint32_t>{2});
  EXPECT_FALSE(fs::exists(home.root() / "nowhere"));
  EXPECT_EQ(compile_text_with_screenshots("", folder).to_json().dump(),
            R"({"markdown":"","plain":"","referenced_ids":[],"missing_ids":[]})");
}

}  // namespace
