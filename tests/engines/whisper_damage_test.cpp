// Damaged Whisper model files: every one is refused with a text before
// whisper.cpp reads it, and the process goes on (a cut file used to end it).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <stdlib.h>

#include "engine_fixtures.hpp"
#include "engines/whisper/model_file.hpp"
#include "engines/whisper/whisper.hpp"
#include "support/whisper_corpus.hpp"

namespace korvale::engines::whisper {
namespace {

namespace fs = std::filesystem;
namespace whisper_corpus = testsupport::whisper_corpus;
using testing::fixture;
using testing::tone_16k;

// A folder of this test's own (tests run side by side).
fs::path own_dir() {
  std::string tmpl = (fs::path(::testing::TempDir()) / "korvale-whisper-damage-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WhisperDamage, TheGoodModelPassesTheCheckWithItsWholeLayout) {
  const std::string good = slurp(fixture("tiny-whisper.bin"));
  auto summary = model_file::check_file(fixture("tiny-whisper.bin"));
  ASSERT_TRUE(summary) << summary.error();
  const auto layout = whisper_corpus::locate(good);
  EXPECT_EQ(summary->n_vocab, 51865);
  EXPECT_EQ(summary->tensors, layout.tensors.size());
  // One layer each way: 7 + 15 encoder, 4 + 24 decoder tensors.
  EXPECT_EQ(summary->tensors, 50u);
  std::uint64_t data = 0;
  for (const auto& t : layout.tensors) data += t.data_size;
  EXPECT_EQ(summary->tensor_bytes, data);
  EXPECT_EQ(layout.tensors.back().data_at + layout.tensors.back().data_size, good.size());
}

TEST(WhisperDamage, EveryCorpusFileIsAnErrorTextAndTheGoodModelStillLoads) {
  const std::string good = slurp(fixture("tiny-whisper.bin"));
  const auto cases = whisper_corpus::damaged(good);
  ASSERT_GT(cases.size(), 500u);
  const fs::path dir = own_dir();
  const fs::path file = dir / "ggml-damaged.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In memory and through the facade, as the program loads a model.
    auto checked = model_file::check_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    ASSERT_FALSE(checked);
    EXPECT_FALSE(checked.error().empty());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    auto ctx = Context::load(file.string());
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error(), "invalid model file " + file.string() + ": " + checked.error());
  }
  // A few of the answers, word for word.
  auto error_of = [&](std::string_view what) {
    for (const auto& c : cases)
      if (c.what == what)
        return model_file::check_bytes(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()))
            .error();
    return std::string("no such case");
  };
  EXPECT_EQ(error_of("cut at 0"), "the file ends inside the header (at byte 0 of 0)");
  EXPECT_EQ(error_of("cut at 16"), "the file ends inside the header (at byte 16 of 16)");
  EXPECT_EQ(error_of("header and vocabulary only"), "the file holds no tensors");
  EXPECT_EQ(error_of("n_audio_head = 0"), "header field n_audio_head is 0, outside 1..8192");
  EXPECT_EQ(error_of("ftype = 5"), "header field ftype is 5, not a weight type");
  EXPECT_EQ(error_of("the last tensor left out"),
            "tensor 'decoder.blocks.0.cross_attn.out.bias' is missing (49 of 50 tensors present)");

  // The facade and the library are unharmed: the good model loads and decodes.
  auto ctx = Context::load(fixture("tiny-whisper.bin"));
  ASSERT_TRUE(ctx) << ctx.error();
  auto t = full_decode(**ctx, tone_16k(1.0), {.language = "en", .n_threads = 1});
  EXPECT_TRUE(t) << t.error();
  fs::remove_all(dir);
}

TEST(WhisperDamage, MissingOrUnreadablePathsAreErrors) {
  const fs::path dir = own_dir();
  fs::create_directories(dir / "a-folder.bin");
  auto missing = Context::load((dir / "none.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + (dir / "none.bin").string() + ": No such file or directory");
  auto folder = Context::load((dir / "a-folder.bin").string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "invalid model file " + (dir / "a-folder.bin").string() + ": not a regular file");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvale::engines::whisper
