// Our offline transducer recognizer for NeMo-exported models (encoder,
// decoder and joiner graphs plus "tokens.txt"): a whole 16 kHz buffer in,
// text with one time per token out. Call sequence: create a recognizer from
// a config, create a stream, accept the samples, decode, take the result;
// streams and recognizers free themselves when they go.
//
// Inside: the shared front end with 80 mel bins, each bin normalised over
// the buffer's frames; the encoder once; then the shared greedy loop with the
// decoder primed on the blank and zero states, the joiner once per step and
// the decoder rerun after each emitted token.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engines/speechpack/audio.hpp"
#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::offline {

// What a recognizer is made from. The engine fills every field; fields this
// recognizer does not use must keep their defaults.
struct OfflineRecognizerConfig {
  int sample_rate = 16000;
  int feature_dim = 80;
  std::string encoder;  // graph paths
  std::string decoder;
  std::string joiner;
  std::string tokens;  // "tokens.txt"
  int num_threads = 2;
  bool debug = false;
  std::string provider = "cpu";
  std::string model_type = "nemo_transducer";
  std::string modeling_unit;
  std::string bpe_vocab;
  std::string decoding_method = "greedy_search";
  std::string hotwords_file;
};

// Parsed "tokens.txt": "piece id" per line. The blank is "<blk>", else the
// highest id.
struct Tokens {
  std::vector<std::string> pieces;  // by id
  std::int64_t blank = 0;
};
// ConfigError "tokens.txt line {n}: …" for a malformed line, "tokens.txt
// has no tokens" for none, "tokens.txt: id {id} is past its {n} tokens" for
// an id not below the number of tokens; IoError "tokens.txt line {n} runs
// past the end of the file" for a last line without its line break (a file
// cut short).
std::expected<Tokens, error::Error> parse_tokens(std::string_view text);

// The 80-bin log-mel features of a buffer, each bin minus its mean over the
// frames and divided by its (unbiased) standard deviation + 1e-5: 80 x T.
std::expected<audio::Matrix, error::Error> normalized_features(const audio::MelFilterbank& filterbank,
                                                               std::span<const float> samples);

struct OfflineResult {
  std::string text;                 // tokens joined, "▁" as spaces, leading white space removed
  std::vector<std::string> tokens;  // the emitted pieces
  std::vector<float> timestamps;    // seconds, one per token
};

class OfflineRecognizer;

class OfflineStream {
 public:
  // Takes the samples (appended to what was accepted before). Samples at
  // another rate than the recognizer's are refused at decode.
  void accept_waveform(int sample_rate, std::span<const float> samples);
  const OfflineResult& result() const { return result_; }

 private:
  friend class OfflineRecognizer;
  int sample_rate_ = 0;
  std::vector<float> samples_;
  OfflineResult result_;
};

class OfflineRecognizer {
 public:
  // Loads and checks the three graphs and the tokens: ConfigError with the
  // reason the bundle does not fit (input count or element type, not 80
  // bins, logit width against the token count, symbolic state sizes, an
  // unsupported model type or decoding method), OnnxRuntimeError when a
  // graph can't be read, IoError "cannot read {path}: {reason}" for a tokens
  // file or graph that is no regular file (never waited on) or can't be read.
  static std::expected<std::shared_ptr<OfflineRecognizer>, error::Error> create(const OfflineRecognizerConfig& config);
  ~OfflineRecognizer();

  std::unique_ptr<OfflineStream> create_stream() const { return std::make_unique<OfflineStream>(); }
  // Decodes everything the stream accepted; its result is replaced.
  std::expected<void, error::Error> decode(OfflineStream& stream) const;

  const Tokens& tokens() const;

  struct Impl;

 private:
  explicit OfflineRecognizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::speechpack::offline
