// The other model files the program opens, damaged the same ways as the
// Whisper corpus: GGUF language models, ONNX graphs, the offline speech
// model's tokens.txt and the read-aloud voice files. Each damaged file is an
// error text, never a crash, and the good file still loads afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include "engine_fixtures.hpp"
#include "speech/speech_bundles.hpp"
#include "support/irregular_file_kinds.hpp"
#include "engines/checked_file.hpp"
#include "engines/llama/llama.hpp"
#include "engines/onnx/onnx.hpp"
#include "engines/speechpack/nemotron.hpp"
#include "engines/speechpack/offline.hpp"
#include "engines/speechpack/vocab.hpp"
#include "engines/tts_engine/voice_style.hpp"
#include "engines/whisper/whisper.hpp"

namespace korvale::engines {
namespace {

namespace fs = std::filesystem;
using testing::fixture;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  std::string what;
  std::string bytes;
};

// Cuts at every length up to `short_cuts` and at a few places further in.
std::vector<Case> cuts(const std::string& good, std::size_t short_cuts) {
  std::vector<Case> out;
  for (std::size_t n = 0; n <= std::min(short_cuts, good.size() - 1); ++n)
    out.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
  for (std::size_t n : {good.size() / 3, good.size() / 2, good.size() - 2, good.size() - 1})
    out.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
  return out;
}

class ModelDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "korvale-model-damage-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string put(const Case& c, const std::string& name) {
    const fs::path p = dir / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    return p.string();
  }
  fs::path dir;
};

TEST_F(ModelDamage, DamagedGgufFilesAreErrors) {
  const std::string good = slurp(fixture("tiny-llama.gguf"));
  ASSERT_GT(good.size(), 1000u);
  auto cases = cuts(good, 300);
  auto changed = [&](std::string what, std::size_t at, std::uint64_t v, std::size_t width) {
    std::string b = good;
    std::memcpy(b.data() + at, &v, width);
    cases.push_back({std::move(what), std::move(b)});
  };
  // Header: "GGUF", version (u32), tensor count (u64), key count (u64), then
  // the first key's length (u64).
  changed("magic", 0, 0x46554747 ^ 0x20, 4);
  changed("version 0", 4, 0, 4);
  changed("version 99", 4, 99, 4);
  changed("tensor count huge", 8, std::uint64_t{1} << 62, 8);
  std::uint64_t n_tensors = 0;
  std::memcpy(&n_tensors, good.data() + 8, 8);
  changed("tensor count one more", 8, n_tensors + 1, 8);
  changed("key count huge", 16, std::uint64_t{1} << 62, 8);
  changed("key count zero", 16, 0, 8);
  changed("first key length huge", 24, std::uint64_t{1} << 62, 8);
  changed("first key length past the end", 24, good.size(), 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = llama::Model::load(put(c, "damaged.gguf"));
    ASSERT_FALSE(m);
    EXPECT_FALSE(m.error().empty());
  }
  auto m = llama::Model::load(fixture("tiny-llama.gguf"), {.vocab_only = true});
  EXPECT_TRUE(m) << m.error();
}

TEST_F(ModelDamage, DamagedOnnxGraphsAreErrors) {
  // Every session costs the runtime its set-up: every cut of the first part,
  // then every 16th, and a few bytes changed at the start.
  for (const char* name : {"affine.onnx", "parakeet-joiner.onnx"}) {
    const std::string good = slurp(fixture(name));
    ASSERT_GT(good.size(), 100u) << name;
    auto cases = cuts(good, 48);
    for (std::size_t n = 64; n < good.size(); n += 16) cases.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
    for (std::size_t at = 0; at < 24; ++at) {
      std::string b = good;
      b[at] = static_cast<char>(b[at] ^ 0xA5);
      cases.push_back({"byte " + std::to_string(at) + " changed", std::move(b)});
    }
    std::size_t refused = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.what);
      // A changed byte may still leave a valid graph (a name, a constant):
      // what counts is an answer, and a text whenever it is a refusal.
      auto s = onnx::Session::load(put(c, "damaged.onnx"), {.intra_op_threads = 1, .inter_op_threads = 1});
      if (!s) {
        EXPECT_FALSE(s.error().empty());
        ++refused;
      }
    }
    EXPECT_GT(refused, cases.size() / 2) << name;
    EXPECT_TRUE(onnx::Session::load(fixture(name))) << name;
  }
}

TEST_F(ModelDamage, DamagedTokenListsAreErrors) {
  using speechpack::offline::parse_tokens;
  const std::string good = "\u2581Hel 0\nlo 1\n\u2581world 2\n. 3\n<blk> 4\n";
  ASSERT_TRUE(parse_tokens(good));
  struct Row {
    std::string what, text, error;
  };
  const std::vector<Row> rows = {
      {"empty", "", "tokens.txt has no tokens"},
      {"blank lines only", "\n\r\n\n", "tokens.txt has no tokens"},
      {"no id", "a 0\nb\n", "tokens.txt line 2: no id"},
      {"not a number", "a 0\nb x1\n", "tokens.txt line 2: invalid id 'x1'"},
      {"negative", "a -1\n", "tokens.txt line 1: invalid id '-1'"},
      {"too long", "a 1234567890\n", "tokens.txt line 1: invalid id '1234567890'"},
      // The largest id the reader takes would size a table of a billion pieces.
      {"huge id", "a 0\nb 999999999\n", "tokens.txt: id 999999999 is past its 2 tokens"},
      {"an id past the lines", "a 0\nb 5\n", "tokens.txt: id 5 is past its 2 tokens"},
      // A file cut short is a read failure wherever the cut falls in a line:
      // a cut id would silently name another piece.
      {"cut inside a piece", good.substr(0, 11), "tokens.txt line 2 runs past the end of the file"},
      {"cut inside an id", "a 0\nb 1\nc 2\nd 3\ne 4\nf 5\ng 6\nh 7\ni 8\nj 9\nk 1",
       "tokens.txt line 11 runs past the end of the file"},
      {"cut before the last line break", good.substr(0, good.size() - 1),
       "tokens.txt line 5 runs past the end of the file"},
  };
  for (const auto& r : rows) {
    auto t = parse_tokens(r.text);
    ASSERT_FALSE(t) << r.what;
    EXPECT_EQ(t.error().text(), r.error) << r.what;
  }
  // Through the recognizer: a cut file, and a folder in the file's place,
  // are read failures naming the file.
  speechpack::offline::OfflineRecognizerConfig config;
  config.tokens = put({"cut", good.substr(0, 11)}, "tokens.txt");
  auto cut = speechpack::offline::OfflineRecognizer::create(config);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "IO error: tokens.txt line 2 runs past the end of the file");
  fs::remove(dir / "tokens.txt");
  fs::create_directory(dir / "tokens.txt");
  auto folder = speechpack::offline::OfflineRecognizer::create(config);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "IO error: cannot read " + config.tokens + ": not a regular file");
  // Every cut of the good list is either a shorter valid list or an error.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    auto t = parse_tokens(std::string_view(good).substr(0, n));
    if (t) {
      EXPECT_LE(t->pieces.size(), 5u) << n;
    }
  }
}

TEST_F(ModelDamage, DamagedSentencePieceModelsAreReadFailuresOrKeepWholeFields) {
  using speechpack::nemotron::SentencePieceVocab;
  namespace sp = testsupport::sentencepiece;
  const std::string good = testsupport::sentencepiece_model(testsupport::nemotron_pieces());
  auto whole = SentencePieceVocab::parse_sentencepiece_model(good);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), testsupport::nemotron_pieces().size());
  // Where each top-level field ends: a cut there leaves whole fields only.
  std::vector<std::size_t> ends;
  for (const auto& p : testsupport::nemotron_pieces()) ends.push_back((ends.empty() ? 0 : ends.back()) + sp::piece(p).size());
  ASSERT_EQ(ends.back() + sp::field(2, "normaliser settings").size(), good.size());
  const auto display = [](std::string_view bytes) {
    auto v = SentencePieceVocab::parse_sentencepiece_model(bytes);
    return v ? std::string("pieces: ") + std::to_string(v->size()) : v.error().display();
  };
  // A cut between fields keeps the pieces before it (none: no tokens); a cut
  // after a key or inside a length's varint is a broken varint; any other cut
  // falls inside a field and is a read failure.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    const std::string got = display(std::string_view(good).substr(0, n));
    const auto boundary = std::ranges::find(ends, n);
    if (n == 0) {
      EXPECT_EQ(got, "Tokenizer error: No tokens found in model");
    } else if (boundary != ends.end()) {
      EXPECT_EQ(got, "pieces: " + std::to_string(boundary - ends.begin() + 1));
    } else if (std::ranges::find(ends, n - 1) != ends.end() || n == 1) {
      EXPECT_EQ(got, "Tokenizer error: Invalid varint");  // a key with nothing after it
    } else {
      EXPECT_TRUE(got.starts_with("Tokenizer error: Failed to read tokenizer.model: field ")) << got;
      EXPECT_TRUE(got.ends_with(" runs past the end of the file (" + std::to_string(n) + " bytes)")) << got;
    }
  }
  struct Row {
    std::string what, bytes, error;
  };
  const std::string long_piece = sp::piece(std::string(200, 'x'));  // its length takes two bytes
  const std::vector<Row> rows = {
      // 19 bytes each: key, length, then the text's field from byte 2 on.
      {"cut inside a piece's text", sp::piece("\u2581Hello") + sp::piece("\u2581world").substr(0, 6),
       "Tokenizer error: Failed to read tokenizer.model: field 1 at byte 19 runs past the end of the file (25 bytes)"},
      {"cut inside a piece's score", sp::piece("a") + sp::piece("b").substr(0, 7),
       "Tokenizer error: Failed to read tokenizer.model: field 1 at byte 12 runs past the end of the file (19 bytes)"},
      {"cut inside the settings' length", sp::piece("a") + sp::field(2, "settings").substr(0, 5),
       "Tokenizer error: Failed to read tokenizer.model: field 2 at byte 12 runs past the end of the file (17 bytes)"},
      {"cut inside a length's varint", sp::piece("a") + long_piece.substr(0, 2), "Tokenizer error: Invalid varint"},
  };
  for (const auto& r : rows) EXPECT_EQ(display(r.bytes), r.error) << r.what;

  // Through the model folder: a cut file and a folder in its place.
  std::ofstream(dir / "tokenizer.model", std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);
  auto cut = speechpack::nemotron::load_handle(dir);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().display().starts_with("Tokenizer error: Failed to read tokenizer.model: field 1 at byte "))
      << cut.error().display();
  fs::remove(dir / "tokenizer.model");
  fs::create_directory(dir / "tokenizer.model");
  auto folder = speechpack::nemotron::load_handle(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "Tokenizer error: Failed to open tokenizer.model: not a regular file");

  // Lengths and tags turned into others: an answer, and a text whenever it
  // is a refusal.
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned char x : {0x80, 0xFF, 0x7F}) {
      std::string b = good;
      b[at] = static_cast<char>(x);
      auto v = SentencePieceVocab::parse_sentencepiece_model(b);
      if (!v) {
        EXPECT_FALSE(v.error().display().empty()) << at;
      }
    }
  }
}

TEST_F(ModelDamage, DamagedVoiceFilesAreErrors) {
  using tts_engine::voice_style::load_voice_style;
  const std::string good =
      R"({"style_ttl": {"dims": [1, 2, 2], "data": [[[0.1, 0.2], [0.3, 0.4]]]},)"
      R"( "style_dp": {"dims": [1, 1, 2], "data": [[[0.5, 0.6]]]}})";
  {
    auto ok = load_voice_style(put({"good", good}, "voice.json"));
    ASSERT_TRUE(ok) << ok.error();
  }
  auto cases = cuts(good, good.size());
  const std::vector<Case> more = {
      {"dims disagree", R"({"style_ttl": {"dims": [1, 2, 3], "data": [[[0.1, 0.2], [0.3, 0.4]]]},)"
                        R"( "style_dp": {"dims": [1, 1, 2], "data": [[[0.5, 0.6]]]}})"},
      {"dims overflow", R"({"style_ttl": {"dims": [4294967296, 4294967296, 4294967296], "data": []},)"
                        R"( "style_dp": {"dims": [1, 1, 2], "data": [[[0.5, 0.6]]]}})"},
      {"two dims", R"({"style_ttl": {"dims": [2, 2], "data": [[[0.1, 0.2], [0.3, 0.4]]]},)"
                   R"( "style_dp": {"dims": [1, 1, 2], "data": [[[0.5, 0.6]]]}})"},
      {"a component missing", R"({"style_ttl": {"dims": [1, 1, 1], "data": [[[0.1]]]}})"},
      {"text in the data", R"({"style_ttl": {"dims": [1, 1, 1], "data": [[["x"]]]},)"
                           R"( "style_dp": {"dims": [1, 1, 1], "data": [[[0.5]]]}})"},
      {"nesting without end", std::string(200000, '[')},
      {"not text", std::string("\xff\xfe\x00\x01", 4)},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = load_voice_style(put(c, "voice.json"));
    ASSERT_FALSE(v);
    EXPECT_FALSE(v.error().empty());
  }
}

// Whatever sits in a model file's place that is no regular file is refused
// at once by every engine, naming the file, before any library opens it; the
// good file in its place then loads.
TEST_F(ModelDamage, IrregularFilesInPlaceOfModelFilesAreRefusedAtOnce) {
  using testsupport::IrregularKind;
  struct Loader {
    std::string what, file;
    std::function<std::string(const std::string&)> load;  // "" when it loaded
    std::function<std::string(const std::string&)> refusal;
  };
  const auto cannot_read = [](const std::string& p) { return "cannot read " + p + ": not a regular file"; };
  const std::vector<Loader> loaders = {
      {"whisper.cpp", "tiny-whisper.bin",
       [](const std::string& p) {
         auto c = whisper::Context::load(p, {.use_gpu = false});
         return c ? std::string() : c.error();
       },
       [](const std::string& p) { return "invalid model file " + p + ": not a regular file"; }},
      {"llama.cpp", "tiny-llama.gguf",
       [](const std::string& p) {
         auto m = llama::Model::load(p, {.vocab_only = true});
         return m ? std::string() : m.error();
       },
       cannot_read},
      {"ONNX Runtime", "affine.onnx",
       [](const std::string& p) {
         auto s = onnx::Session::load(p, {.intra_op_threads = 1, .inter_op_threads = 1});
         return s ? std::string() : s.error();
       },
       cannot_read},
      {"a model folder's own files", "tiny-whisper.bin",
       [](const std::string& p) {
         auto b = checked_file::read(std::filesystem::path(p));
         return b ? std::string() : b.error();
       },
       [](const std::string&) { return std::string("not a regular file"); }},
  };
  auto kinds = testsupport::irregular_kinds();
  kinds.push_back(IrregularKind::socket);
  for (const auto& l : loaders) {
    const fs::path path = dir / ("model-" + std::to_string(&l - loaders.data()));
    for (const auto kind : kinds) {
      SCOPED_TRACE(l.what + ", " + testsupport::irregular_name(kind));
      ASSERT_TRUE(testsupport::put_irregular(path, kind));
      auto answer = testsupport::answer_within<std::string>([load = l.load, p = path.string()] { return load(p); });
      ASSERT_TRUE(answer) << "no answer";
      EXPECT_EQ(*answer, l.refusal(path.string()));
      testsupport::remove_irregular(path);
    }
    fs::copy_file(fixture(l.file), path);
    EXPECT_EQ(l.load(path.string()), "") << l.what;
  }
}

}  // namespace
}  // namespace korvale::engines
