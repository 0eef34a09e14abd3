// The connection test of the provider settings: one small probe through the
// saved provider, with what is known about its stored key.
#pragma once

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace korvale::llm::connection {

inline constexpr std::string_view kProbeSystem = "Reply with the single word OK.";
inline constexpr std::string_view kProbeUser = "ping";
inline constexpr std::uint64_t kProbeTimeoutSecs = 15;

// {"ok", "error", "sample"}: on failure `error` is "[{key description}] {text}".
struct ConnectionResult {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> sample;

  Json to_json() const;
};

// "✓ key loaded ({n} chars)", "✗ no key stored", "(provider doesn't need a key)".
std::string key_description(std::string_view provider, const std::optional<std::string>& key);

// "local" and "korvale-cloud" go through the transform dispatch (with their
// fallbacks); every other provider gets one completion (15 s in all).
Result<Json> llm_test_connection(const fw::AppHandle& app);

}  // namespace korvale::llm::connection
