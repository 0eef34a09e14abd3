// Thin C++ facade over whisper.cpp (speech to text with ggml Whisper models).
//
// Built into its own shared library, libkorvale_whisper.so, which carries a
// private static copy of whisper.cpp and its ggml and exports only its entry
// point, so it loads beside the llama facade (another ggml) in one process.
// The program does not link it: the first call that needs the engine loads it
// (see engines/engine_side.hpp); when it cannot be loaded, that call fails
// with "cannot load the whisper.cpp engine: {reason}". No whisper.cpp header
// is visible to callers.
//
// Errors come back as `Result` texts; the facade never throws.
//
// Threading: a `Context` holds the loaded weights only and is immutable, so
// several threads may decode with one context at once (each decode creates its
// own decoding state). Share it through the shared_ptr that load() returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_side.hpp"
#include "util/result.hpp"

#define KORVALE_WHISPER_API

namespace korvale::engines::whisper {

// Sample rate every decode expects (mono 32-bit float samples).
inline constexpr int kSampleRate = 16000;

inline namespace KORVALE_ENGINE_SIDE {

// Library log lines (whisper.cpp and its ggml) are dropped by default; error
// lines are kept per thread to explain failures. `true` also copies every
// line to standard error.
KORVALE_WHISPER_API void set_log_to_stderr(bool on);

// The version of the linked whisper.cpp ("1.9.1").
KORVALE_WHISPER_API std::string library_version();

}  // namespace KORVALE_ENGINE_SIDE

struct ContextParams {
  bool use_gpu = true;     // ignored by this CPU-only build
  int gpu_device = 0;
  bool flash_attn = false;
  bool dtw_token_timestamps = false;
};

inline namespace KORVALE_ENGINE_SIDE {

class KORVALE_WHISPER_API Context {
 public:
  // Loads a ggml Whisper model file once its layout has been checked
  // (engines/whisper/model_file.hpp). Errors: "cannot read {path}: {e}",
  // "invalid model file {path}: {what is wrong}" ("not a regular file" for a
  // FIFO, a device or a folder, never waited on), the library's error text,
  // or "failed to load model from {path}".
  static Result<std::shared_ptr<Context>> load(const std::string& path,
                                               const ContextParams& params = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool is_multilingual() const;
  int n_vocab() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace KORVALE_ENGINE_SIDE

struct DecodeParams {
  // Language code ("de"); none, "" or "auto" lets whisper.cpp detect it.
  std::optional<std::string> language;
  bool translate = false;          // translate to English
  bool token_timestamps = true;    // per-token t0/t1
  int n_threads = 0;               // 0 = the library's default
  // Asked between computation steps; returning true stops the decode, which
  // then fails with "aborted". Called on the decoding thread.
  std::function<bool()> should_abort;
};

// Times are in hundredths of a second from the start of the samples.
struct Token {
  std::string text;    // raw bytes (a piece may split a UTF-8 character)
  std::int32_t id = 0;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  float p = 0.0f;      // probability
  bool special = false;  // end-of-text, timestamp, language, ... tokens
};

struct Segment {
  std::string text;    // raw bytes as the library gives them
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::vector<Token> tokens;
};

struct Transcript {
  std::vector<Segment> segments;
  std::string language;  // detected or given language code
};

// One full greedy decode (best_of 1, nothing printed) of mono 16 kHz samples.
// No samples give no segments (input under 100 ms gives none either).
// Errors: "state: {e}" when no decoding state can be created, "full: {e}"
// when the decode fails, "aborted" when should_abort stopped it, and
// "unknown language '{code}'".
inline namespace KORVALE_ENGINE_SIDE {
KORVALE_WHISPER_API Result<Transcript> full_decode(const Context& context,
                                                   std::span<const float> samples,
                                                   const DecodeParams& params = {});
}  // namespace KORVALE_ENGINE_SIDE

}  // namespace korvale::engines::whisper
