// Tiny speech-model bundles for the tests, from the graphs generated at build
// time (tests/engines/fixtures/make_nemotron_graphs.py) and a vocabulary
// assembled here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::testsupport {

inline std::string engine_fixture(const std::string& name) { return std::string(KORVALE_ENGINE_FIXTURES) + "/" + name; }

// SentencePiece model files as the vocabulary reads them: length-delimited
// protobuf fields.
namespace sentencepiece {

inline std::string varint(std::uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}
inline std::string field(int number, std::string_view bytes) {
  return varint(static_cast<std::uint64_t>(number) * 8 + 2) + varint(bytes.size()) + std::string(bytes);
}
// A piece entry as real files hold it: text, a score (fixed 32) and a type (varint).
inline std::string piece(std::string_view text) {
  return field(1, field(1, text) + std::string("\x15\x00\x00\x80\x3f", 5) + std::string("\x18\x01", 2));
}

}  // namespace sentencepiece

// A SentencePiece model file holding `pieces` and a trailing settings field.
inline std::string sentencepiece_model(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += sentencepiece::piece(p);
  return out + sentencepiece::field(2, "normaliser settings");
}

// The pieces the tiny decoder's table walks through: blank (5) -> 0 -> 1 ->
// 3 -> 2 -> blank, so a fresh decoder emits "▁Hello ▁world <de> ,".
inline const std::vector<std::string>& nemotron_pieces() {
  static const std::vector<std::string> p{"\u2581Hello", "\u2581world", ",", "<de>", "<en-US>"};
  return p;
}

enum class NemotronEncoder { single, multilingual, symbolic, none };

// A Nemotron bundle folder at `dir`.
inline void make_nemotron_bundle(const std::filesystem::path& dir, NemotronEncoder encoder = NemotronEncoder::multilingual) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  std::ofstream(dir / "tokenizer.model", std::ios::binary | std::ios::trunc) << sentencepiece_model(nemotron_pieces());
  const char* graph = encoder == NemotronEncoder::single         ? "nemotron-encoder.onnx"
                      : encoder == NemotronEncoder::multilingual ? "nemotron-encoder-ml.onnx"
                      : encoder == NemotronEncoder::symbolic     ? "nemotron-encoder-sym.onnx"
                                                                 : nullptr;
  if (graph) fs::copy_file(engine_fixture(graph), dir / "encoder.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(engine_fixture("nemotron-decoder.onnx"), dir / "decoder_joint.onnx",
                fs::copy_options::overwrite_existing);
}

// A Parakeet bundle folder at `dir`: tokens.txt and the three tiny graphs
// under `names` (encoder, decoder, joiner), the joiner being `joiner`.
inline void make_parakeet_bundle(const std::filesystem::path& dir,
                                 const std::vector<std::string>& names = {"encoder.onnx", "decoder.onnx", "joiner.onnx"},
                                 const std::string& joiner = "parakeet-joiner.onnx") {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  std::ofstream(dir / "tokens.txt", std::ios::trunc) << "\u2581Hel 0\nlo 1\n\u2581world 2\n. 3\n<blk> 4\n";
  const std::string graphs[] = {"parakeet-encoder.onnx", "parakeet-decoder.onnx", joiner};
  for (std::size_t i = 0; i < 3; ++i)
    fs::copy_file(engine_fixture(graphs[i]), dir / names[i], fs::copy_options::overwrite_existing);
}

// `n` seeded random samples in [-0.5, 0.5).
inline std::vector<float> noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> out(n);
  for (auto& v : out) v = d(gen);
  return out;
}

}  // namespace korvale::testsupport
