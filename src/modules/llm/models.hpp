// Listing the models a cloud provider offers, and the models installed on an
// Ollama server, for the provider settings. One request per call; nothing is
// kept. Blocks: call from runtime workers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace korvale::llm::models {

// False for OpenAI ids that are not chat models ("whisper-", "tts-",
// "dall-e-", "text-embedding-", "text-moderation-", "omni-moderation-",
// "babbage-", "davinci-").
bool is_openai_chat_model(std::string_view id);

// GET {base}/models of an OpenAI-compatible or Anthropic provider: the "id"
// of each element of "data".
Result<std::vector<std::string>> list_openai_compat(std::string_view provider, std::string_view base,
                                                    const std::optional<std::string>& api_key);
// GET {base}/models of Gemini: names of the models offering "generateContent".
Result<std::vector<std::string>> list_gemini(std::string_view base, const std::optional<std::string>& api_key);

// Commands. `llm_list_models` answers the ids in descending byte order
// (OpenAI's filtered to chat models); `ollama_list_models` the names in the
// server's order.
Result<std::vector<std::string>> llm_list_models(const fw::AppHandle& app, std::string provider,
                                                 std::string base_url);
Result<std::vector<std::string>> ollama_list_models(std::string base_url);

}  // namespace korvale::llm::models
