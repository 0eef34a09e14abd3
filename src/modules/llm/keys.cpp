#include "modules/llm/keys.hpp"

#include <array>

#include <fmt/format.h>

#include "modules/account/secrets/secrets.hpp"
#include "util/text.hpp"

namespace korvale::llm::keys {

namespace {

// Entry names of the sign-in session, kept in the same secrets file.
constexpr std::array<std::string_view, 3> kSessionEntries = {"auth-access-token", "auth-refresh-token",
                                                             "auth-user-json"};

Result<void> refuse_session_entry(std::string_view provider) {
  for (auto name : kSessionEntries)
    if (provider == name) return fail(fmt::format("reserved for the sign-in session: {}", provider));
  return {};
}

}  // namespace

bool provider_needs_key(std::string_view provider) {
  return provider == "openai" || provider == "openrouter" || provider == "custom" || provider == "anthropic" ||
         provider == "gemini";
}

Result<std::optional<std::string>> load_api_key(const fw::AppHandle& app, std::string_view provider) {
  if (!provider_needs_key(provider)) return std::optional<std::string>{};
  auto value = secrets::get_key(app, provider);
  if (!value) return fail(value.error());
  if (*value && (*value)->empty()) return std::optional<std::string>{};
  return std::move(*value);
}

Result<std::optional<std::string>> load_api_key_pub(const fw::AppHandle& app, std::string_view provider) {
  return load_api_key(app, provider);
}

Result<bool> llm_has_api_key(const fw::AppHandle& app, std::string provider) {
  if (!provider_needs_key(provider)) return false;
  auto value = secrets::get_key(app, provider);
  if (!value) return fail(value.error());
  return value->has_value();
}

Result<void> llm_set_api_key(const fw::AppHandle& app, std::string provider, std::string key) {
  const std::string trimmed(util::trim_white_space(key));
  if (trimmed.empty()) return fail("empty key");
  if (auto ok = refuse_session_entry(provider); !ok) return ok;
  // Stored and read back under one lock: a concurrent save of the same
  // provider cannot slip in between and look like a failed round trip.
  auto back = secrets::set_key_and_read_back(app, provider, trimmed);
  if (!back) return fail(back.error());
  if (!*back) return fail("Save returned OK but the verify-read found nothing");
  if (**back != trimmed) return fail("Stored key didn't round-trip cleanly");
  return {};
}

Result<void> llm_clear_api_key(const fw::AppHandle& app, std::string provider) {
  if (auto ok = refuse_session_entry(provider); !ok) return ok;
  return secrets::clear_key(app, provider);
}

}  // namespace korvale::llm::keys
