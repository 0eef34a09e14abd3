// The cloud providers' API keys: one entry per provider id in the encrypted
// secrets file, named by the id exactly as given; the value is the key
// trimmed of white space. Read afresh for every call (no cache).
//
// The session entries ("auth-access-token", "auth-refresh-token",
// "auth-user-json") share that file: the set and clear commands refuse those
// names with "reserved for the sign-in session: {provider}" and touch nothing.
//
// All functions block on file work: call them from runtime workers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace korvale::llm::keys {

// "openai", "openrouter", "custom", "anthropic", "gemini" (exact match).
bool provider_needs_key(std::string_view provider);

// The key of a provider that needs one: none when none is stored (or the
// provider needs none; the store is then not read). Store errors pass through.
Result<std::optional<std::string>> load_api_key(const fw::AppHandle& app, std::string_view provider);
// The same, for other modules.
Result<std::optional<std::string>> load_api_key_pub(const fw::AppHandle& app, std::string_view provider);

// Commands.
Result<bool> llm_has_api_key(const fw::AppHandle& app, std::string provider);
// Errors: "empty key", "reserved for the sign-in session: {}", the store's
// texts, "Save returned OK but the verify-read found nothing", "Stored key
// didn't round-trip cleanly".
Result<void> llm_set_api_key(const fw::AppHandle& app, std::string provider, std::string key);
Result<void> llm_clear_api_key(const fw::AppHandle& app, std::string provider);

}  // namespace korvale::llm::keys
