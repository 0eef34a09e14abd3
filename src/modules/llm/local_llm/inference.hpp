// One chat completion on the machine with the local GGUF model the settings
// choose (`local_llm_model`), through llama.cpp.
//
// The model is loaded on first use and kept resident in `LocalLlmState`,
// reused while the setting names it, and replaced when it names another one.
// Loading and generation run on the runtime's blocking pool and hold no lock;
// several generations may share one model, each with its own context.
//
// Per generation: a context of 4096 tokens, the prompt (the model's own chat
// template over a system and a user message, the assistant turn opened)
// decoded in slices of at most 512 tokens with 64 tokens kept free after it,
// then at most 2048 new tokens (fewer when the context has less room) drawn
// by the chain penalties (last 64, 1.1) → top-k 40 → top-p 0.9 → temperature
// 0.2 → seeded pick (1234).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "engines/engine_side.hpp"
#include "util/result.hpp"

namespace korvale::engines::llama {
inline namespace KORVALE_ENGINE_SIDE {
class Model;
}
}

namespace korvale::local_llm::inference {

inline constexpr std::uint32_t kContextTokens = 4096;
inline constexpr std::int32_t kReserveTokens = 64;
inline constexpr std::int32_t kPromptBatch = 512;
inline constexpr std::int32_t kMaxNewTokens = 2048;
inline constexpr std::string_view kDefaultModel = "granite-4.1-3b";
inline constexpr std::string_view kNotInstalled = "Local model not installed — download one in Settings → AI.";

// The answer, trimmed. Blocks: call from runtime workers.
Result<std::string> complete_local(const fw::AppHandle& app, std::string_view system_prompt,
                                   std::string_view user_text);

// Blocking steps (run on the blocking pool by complete_local).
Result<std::shared_ptr<engines::llama::Model>> load_model_blocking(const std::string& path);
Result<std::string> run_inference_blocking(const std::shared_ptr<engines::llama::Model>& model,
                                           const std::string& system_prompt, const std::string& user_text,
                                           bool reasoning);

// The text after the last "</think>", or all of it when there is none.
std::string_view strip_think(std::string_view text);

// Creates the process-wide llama.cpp backend on first use.
void backend();

// Threads of each generation's context: 0 (the default) leaves the library's
// choice. Process-wide; tests on busy machines pin it to 1.
void set_threads(std::int32_t n);

}  // namespace korvale::local_llm::inference
