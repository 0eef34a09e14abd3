// Thin C++ facade over llama.cpp (local language models in GGUF files).
//
// Built into its own shared library, libkorvale_llama.so, which carries a
// private static copy of llama.cpp and its ggml and exports only its entry
// point, so it loads beside the Whisper facade (another ggml) in one process.
// The program does not link it: the first call that needs the engine loads
// it (see engines/engine_side.hpp); when it cannot be loaded, that call fails
// with "cannot load the llama.cpp engine: {reason}" (calls that cannot fail
// do nothing). No llama.cpp header is visible to callers.
//
// Errors come back as `Result` texts; the facade never throws. Texts of
// single-step calls carry the library's own error text (the first error line
// it logged) or a short description; callers add their own prefix.
//
// Threading: `Model` is immutable after loading and may be shared between
// threads (hold it in a shared_ptr; every `Context` keeps its model alive).
// A `Context`, `Batch` or `SamplerChain` belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_side.hpp"
#include "util/result.hpp"

#define KORVALE_LLAMA_API

namespace korvale::engines::llama {

using Token = std::int32_t;

inline namespace KORVALE_ENGINE_SIDE {

// Initialises the llama.cpp backend once per process; later calls return at
// once. Safe to call from several threads together (all wait for the first).
// Every other entry point calls it itself.
KORVALE_LLAMA_API void backend_init();

// Library log lines (llama.cpp and its ggml) are dropped by default; error
// lines are kept per thread to explain failures. `true` also copies every
// line to standard error.
KORVALE_LLAMA_API void set_log_to_stderr(bool on);

// The version text of the linked llama.cpp build.
KORVALE_LLAMA_API std::string library_version();

}  // namespace KORVALE_ENGINE_SIDE

struct ChatMessage {
  std::string role;     // "system", "user", "assistant"
  std::string content;
};

struct ModelParams {
  // Load only the vocabulary (tokeniser tests; no weights, no decoding).
  bool vocab_only = false;
};

inline namespace KORVALE_ENGINE_SIDE {

class KORVALE_LLAMA_API Model {
 public:
  // Loads a GGUF file (library default parameters apart from `params`).
  // Error: "cannot read {path}: not a regular file" for anything but a
  // regular file (never waited on), the library's error text, or "failed to
  // load model from {path}".
  static Result<std::shared_ptr<Model>> load(const std::string& path,
                                             const ModelParams& params = {});
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The model's built-in (default) chat template, if it has one.
  std::optional<std::string> chat_template() const;

  // Renders `messages` with `tmpl` (a template text, e.g. from
  // chat_template(), or a built-in template name such as "chatml");
  // `add_assistant` opens the assistant turn at the end.
  // Error: "unsupported chat template" when the library does not know it.
  static Result<std::string> apply_chat_template(const std::string& tmpl,
                                                 std::span<const ChatMessage> messages,
                                                 bool add_assistant);

  // Text -> tokens. `add_special` adds BOS/EOS where the model asks for it;
  // `parse_special` turns special-token text ("<|im_end|>") into its token.
  Result<std::vector<Token>> tokenize(std::string_view text, bool add_special,
                                      bool parse_special) const;
  // One token -> its bytes (may be part of a UTF-8 character). `special`
  // renders special tokens as text; `lstrip` skips that many leading spaces.
  Result<std::string> token_to_piece(Token token, bool special, int lstrip = 0) const;
  // Tokens -> bytes, the inverse of tokenize().
  Result<std::string> detokenize(std::span<const Token> tokens, bool remove_special,
                                 bool unparse_special) const;

  bool is_eog(Token token) const;  // ends generation (EOS, EOT, ...)
  Token bos() const;
  Token eos() const;
  std::int32_t n_vocab() const;
  std::int32_t n_ctx_train() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace KORVALE_ENGINE_SIDE

struct ContextParams {
  std::uint32_t n_ctx = 0;      // tokens; 0 = the model's training context
  std::uint32_t n_batch = 0;    // largest batch for decode(); 0 = library default
  std::int32_t n_threads = 0;   // 0 = library default
};

inline namespace KORVALE_ENGINE_SIDE {

// Tokens to decode, each with its position, sequences and whether its logits
// are wanted. Fixed capacity.
class KORVALE_LLAMA_API Batch {
 public:
  Batch(std::int32_t capacity, std::int32_t n_seq_max = 1);
  ~Batch();
  Batch(Batch&&) noexcept;
  Batch& operator=(Batch&&) noexcept;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Error: "batch is full ({capacity} tokens)" or "too many sequence ids".
  Result<void> add(Token token, std::int32_t pos, std::span<const std::int32_t> seq_ids,
                   bool logits);
  Result<void> add(Token token, std::int32_t pos, std::int32_t seq_id, bool logits) {
    return add(token, pos, std::span<const std::int32_t>(&seq_id, 1), logits);
  }
  void clear();
  std::int32_t size() const;
  std::int32_t capacity() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class KORVALE_LLAMA_API Context {
 public:
  // Error: the library's error text, or "failed to create context".
  static Result<Context> create(std::shared_ptr<const Model> model,
                                const ContextParams& params = {});
  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;

  std::uint32_t n_ctx() const;
  std::uint32_t n_batch() const;
  const Model& model() const;

  // Runs the model over the batch. Error: "no KV slot for the batch",
  // "aborted", "invalid batch" or "decode failed ({code})".
  Result<void> decode(const Batch& batch);
  // Forgets every decoded token (all sequences).
  void clear_memory();
  // Puts the compute threads to sleep until the next decode. After a decode
  // they otherwise spin for a while, waiting for the next graph.
  void rest();

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A sampler chain, built step by step; samplers run in the order added.
class KORVALE_LLAMA_API SamplerChain {
 public:
  // `perf_counters`: keep the chain's performance counters on.
  explicit SamplerChain(bool perf_counters = true);
  ~SamplerChain();
  SamplerChain(SamplerChain&&) noexcept;
  SamplerChain& operator=(SamplerChain&&) noexcept;

  SamplerChain& penalties(std::int32_t last_n, float repeat, float frequency, float presence);
  SamplerChain& top_k(std::int32_t k);
  SamplerChain& top_p(float p, std::size_t min_keep = 1);
  SamplerChain& min_p(float p, std::size_t min_keep = 1);
  SamplerChain& temperature(float t);
  SamplerChain& dist(std::uint32_t seed);  // seeded random pick (final step)
  SamplerChain& greedy();                  // most likely token (final step)

  // Samples from the logits of batch entry `index` of the last decode
  // (-1 = the last entry's logits). As in llama.cpp, sampling also records
  // the token in the chain's history (the accept step); accept() adds a token
  // to the history once more. Error: no final pick in the chain, or no
  // logits at `index`.
  Result<Token> sample(Context& context, std::int32_t index = -1);
  void accept(Token token);
  void reset();

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace KORVALE_ENGINE_SIDE

// Turns bytes of token pieces into valid UTF-8: a character split over
// pieces comes out whole; invalid sequences become U+FFFD.
class KORVALE_LLAMA_API Utf8Decoder {
 public:
  // Returns the complete characters available so far.
  std::string push(std::string_view bytes);
  // Returns whatever is left (an unfinished character becomes U+FFFD).
  std::string finish();

 private:
  std::string pending_;
};

struct GenerateOptions {
  std::int32_t max_tokens = 256;  // new tokens at most
  std::int32_t seq_id = 0;
  bool render_special = true;     // special tokens rendered as text
};

enum class StopReason { eog, max_tokens };

struct Generation {
  std::string text;                 // valid UTF-8
  std::vector<Token> tokens;        // generated tokens, EOG not included
  StopReason stop = StopReason::max_tokens;
  std::int32_t n_prompt = 0;
};

// Decodes `prompt` (in chunks of the context's batch size, logits only on the
// last token) at positions 0.., then samples up to `max_tokens` tokens with
// `sampler` (sample, accept, stop on end-of-generation, decode the token),
// turning them into text with a Utf8Decoder. The context's memory is cleared
// first. Errors, by step: "empty prompt", "prompt ({n} tok) leaves no room
// in ctx ({n_ctx})", "decode prompt: {e}", "token_to_piece: {e}",
// "decode gen: {e}".
inline namespace KORVALE_ENGINE_SIDE {
KORVALE_LLAMA_API Result<Generation> generate(Context& context, SamplerChain& sampler,
                                              std::span<const Token> prompt,
                                              const GenerateOptions& options = {});
}  // namespace KORVALE_ENGINE_SIDE

}  // namespace korvale::engines::llama
