// The function table libkorvale_llama.so hands the program (internal to the
// facade: included by llama.cpp in the library and llama_handle.cpp in the
// program). Objects cross as opaque pointers the library made; a model
// crosses as a shared pointer so contexts keep it alive on both sides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/llama/llama.hpp"
#include "util/lazy_library.hpp"

namespace korvale::engines::llama::table {

inline constexpr char kLibrary[] = "libkorvale_llama.so";
inline constexpr char kEntry[] = "korvale_llama_table";
inline constexpr std::uint32_t kAbi = 1;

struct Table {
  util::lazy_library::TableHeader header;
  void (*backend_init)();
  void (*set_log_to_stderr)(bool);
  std::string (*library_version)();

  Result<std::shared_ptr<void>> (*model_load)(const std::string& path, const ModelParams& params);
  std::optional<std::string> (*model_chat_template)(const void* model);
  Result<std::string> (*apply_chat_template)(const std::string& tmpl, std::span<const ChatMessage> messages,
                                             bool add_assistant);
  Result<std::vector<Token>> (*tokenize)(const void* model, std::string_view text, bool add_special,
                                         bool parse_special);
  Result<std::string> (*token_to_piece)(const void* model, Token token, bool special, int lstrip);
  Result<std::string> (*detokenize)(const void* model, std::span<const Token> tokens, bool remove_special,
                                    bool unparse_special);
  bool (*is_eog)(const void* model, Token token);
  Token (*bos)(const void* model);
  Token (*eos)(const void* model);
  std::int32_t (*n_vocab)(const void* model);
  std::int32_t (*n_ctx_train)(const void* model);

  void* (*batch_new)(std::int32_t capacity, std::int32_t n_seq_max);
  void (*batch_free)(void* batch);
  Result<void> (*batch_add)(void* batch, Token token, std::int32_t pos, std::span<const std::int32_t> seq_ids,
                            bool logits);
  void (*batch_clear)(void* batch);
  std::int32_t (*batch_size)(const void* batch);
  std::int32_t (*batch_capacity)(const void* batch);

  Result<void*> (*context_create)(std::shared_ptr<void> model, const ContextParams& params);
  void (*context_free)(void* context);
  std::uint32_t (*n_ctx)(const void* context);
  std::uint32_t (*n_batch)(const void* context);
  Result<void> (*decode)(void* context, const void* batch);
  void (*clear_memory)(void* context);
  void (*rest)(void* context);

  void* (*sampler_new)(bool perf_counters);
  void (*sampler_free)(void* sampler);
  void (*penalties)(void* sampler, std::int32_t last_n, float repeat, float frequency, float presence);
  void (*top_k)(void* sampler, std::int32_t k);
  void (*top_p)(void* sampler, float p, std::size_t min_keep);
  void (*min_p)(void* sampler, float p, std::size_t min_keep);
  void (*temperature)(void* sampler, float t);
  void (*dist)(void* sampler, std::uint32_t seed);
  void (*greedy)(void* sampler);
  Result<Token> (*sample)(void* sampler, void* context, std::int32_t index);
  void (*accept)(void* sampler, Token token);
  void (*reset)(void* sampler);

  Result<Generation> (*generate)(void* context, void* sampler, std::span<const Token> prompt,
                                 const GenerateOptions& options);
};

}  // namespace korvale::engines::llama::table
