#include "modules/llm/connection.hpp"

#include <fmt/format.h>

#include "modules/llm/keys.hpp"
#include "modules/llm/providers.hpp"
#include "modules/llm/transform.hpp"
#include "modules/account/settings/io.hpp"
#include "util/text.hpp"

namespace korvale::llm::connection {

Json ConnectionResult::to_json() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["error"] = error ? Json(*error) : Json(nullptr);
  j["sample"] = sample ? Json(*sample) : Json(nullptr);
  return j;
}

std::string key_description(std::string_view provider, const std::optional<std::string>& key) {
  if (key) return fmt::format("✓ key loaded ({} chars)", util::count_chars(*key));
  if (keys::provider_needs_key(provider)) return "✗ no key stored";
  return "(provider doesn't need a key)";
}

Result<Json> llm_test_connection(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return fail(settings.error());
  const auto& llm = settings->llm;
  auto key = keys::load_api_key(app, llm.provider);
  if (!key) return fail(key.error());
  const std::string description = key_description(llm.provider, *key);
  Result<std::string> answer =
      llm.provider == "local" || llm.provider == "korvale-cloud"
          ? transform::apply_transform_dispatch(app, llm, kProbeSystem, kProbeUser, *key)
          : providers::complete_dispatch(llm, kProbeSystem, kProbeUser, *key, kProbeTimeoutSecs);
  ConnectionResult out;
  if (answer) {
    out.ok = true;
    out.sample = std::move(*answer);
  } else {
    out.error = fmt::format("[{}] {}", description, answer.error());
  }
  return out.to_json();
}

}  // namespace korvale::llm::connection
