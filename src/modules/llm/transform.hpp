// Running a text through a language model: transforms (a rewrite preset's
// system prompt over a text) and translations (a prompt built from a source
// and a target language), routed by the `llm` provider of the settings:
//   "korvale-cloud"  the account backend (in local mode: the local model);
//   "local"          the local GGUF model, falling back to the backend;
//   anything else    that cloud API provider, with its key.
// The backend and the local model fall back on each other when the first
// can't serve, announced with "llm://cloud-fallback" (payload: the text
// "local_unavailable", or the backend's reason). Only the local route cuts a
// long translation into chunks, sent one after another in text order.
//
// Every function blocks (settings, key store, network, local generation):
// call from runtime workers. Nothing is kept between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "modules/llm/cloud_llm/cloud_llm.hpp"
#include "modules/account/settings/types.hpp"
#include "util/result.hpp"

namespace korvale::llm::transform {

using settings::types::LlmConfig;

// Seconds a provider request may take in all.
inline constexpr std::uint64_t kProviderTimeoutSecs = 30;

// The route actually used: "korvale-cloud" becomes "local" (empty address and
// model) when the settings are in local mode; everything else is unchanged.
LlmConfig resolve_provider(const fw::AppHandle& app, const LlmConfig& config);

Result<std::string> apply_transform_dispatch(const fw::AppHandle& app, const LlmConfig& config,
                                             std::string_view system_prompt, std::string_view text,
                                             const std::optional<std::string>& api_key);

Result<std::string> translate_dispatch(const fw::AppHandle& app, const LlmConfig& config,
                                       std::string_view source_lang, std::string_view target_lang,
                                       std::string_view text, const std::optional<std::string>& api_key);

// One translation request, no chunking; `route` is already resolved.
Result<std::string> translate_one_chunk(const fw::AppHandle& app, const LlmConfig& route,
                                        std::string_view source_lang, std::string_view target_lang,
                                        std::string_view text, const std::optional<std::string>& api_key);

// The local model, then the backend when it fails (the local error is the
// answer when the backend can't answer either).
Result<std::string> local_then_cloud(const fw::AppHandle& app, std::string_view system_prompt,
                                     std::string_view text, const std::optional<std::string>& target_language,
                                     cloud_llm::Kind kind);

std::string translation_prompt(std::string_view source_lang, std::string_view target_lang);

// Whether a reply reads like a refusal (a refusal opening and a keyword).
bool looks_like_refusal(std::string_view reply);

// Loads the settings and the key, then translate_dispatch. Also the body of
// the command `llm_translate`.
Result<std::string> llm_translate(const fw::AppHandle& app, std::string text, std::string source_lang,
                                  std::string target_lang);

// Command: the preset with this id over `text`. Errors include
// "unknown transform preset: {}".
Result<std::string> llm_apply_transform(const fw::AppHandle& app, std::string text, std::string preset);

// The engine this module's routes reach, one set per app (see
// framework/services.hpp).
struct Services {
  // One completion of the local model: its answer to `user` under `system`.
  std::function<Result<std::string>(const fw::AppHandle&, std::string_view system, std::string_view user)>
      complete_local;

  static Services defaults();
};

}  // namespace korvale::llm::transform
