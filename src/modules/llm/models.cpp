#include "modules/llm/models.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "modules/llm/keys.hpp"
#include "modules/llm/providers.hpp"

namespace korvale::llm::models {

namespace {

using providers::HttpFailure;
using providers::HttpHeader;

// One GET of a listing; `prefix` names it in the failure texts ("models",
// "ollama tags"). Answers the parsed body.
Result<Json> fetch(std::string_view prefix, const Result<providers::HttpClient>& client, const std::string& url,
                   const std::vector<HttpHeader>& headers) {
  if (!client) return fail(client.error());
  auto reply = providers::send(*client, url, headers, std::nullopt);
  if (!reply) {
    const char* what = reply.error().stage == HttpFailure::Stage::Request ? "request" : "body";
    return fail(fmt::format("{} {}: {}", prefix, what, reply.error().message));
  }
  if (reply->status < 200 || reply->status > 299) return fail(providers::format_http_error(reply->status, reply->body));
  auto parsed = util::parse_json_text(reply->body);
  if (!parsed) return fail(fmt::format("{} parse: {}", prefix, parsed.error()));
  return std::move(*parsed);
}

const Json* member_array(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? &*it : nullptr;
}

const std::string* member_string(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_openai_chat_model(std::string_view id) {
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "whisper-", "tts-", "dall-e-", "text-embedding-", "text-moderation-", "omni-moderation-", "babbage-",
      "davinci-"};
  return std::none_of(kPrefixes.begin(), kPrefixes.end(), [&](auto p) { return id.starts_with(p); });
}

Result<std::vector<std::string>> list_gemini(std::string_view base, const std::optional<std::string>& api_key) {
  if (!api_key || api_key->empty()) return fail("Gemini requires an API key");
  auto body = fetch("models", providers::build_client(30), std::string(base) + "/models",
                    {{"x-goog-api-key", *api_key}});
  if (!body) return fail(body.error());
  const Json* list = member_array(*body, "models");
  if (!list) return fail("response missing 'models' array");
  std::vector<std::string> out;
  for (const auto& m : *list) {
    const Json* methods = member_array(m, "supportedGenerationMethods");
    const std::string* name = member_string(m, "name");
    if (!methods || !name) continue;
    if (std::find(methods->begin(), methods->end(), Json("generateContent")) == methods->end()) continue;
    std::string_view n = *name;
    if (n.starts_with("models/")) n.remove_prefix(7);
    out.emplace_back(n);
  }
  return out;
}

Result<std::vector<std::string>> list_openai_compat(std::string_view provider, std::string_view base,
                                                    const std::optional<std::string>& api_key) {
  std::vector<HttpHeader> headers;
  if (provider == "anthropic") {
    if (!api_key || api_key->empty()) return fail("Anthropic requires an API key");
    headers = {{"x-api-key", *api_key}, {"anthropic-version", "2023-06-01"}};
  } else if (api_key && !api_key->empty()) {
    headers = {{"Authorization", "Bearer " + *api_key}};
  }
  auto body = fetch("models", providers::build_client(30), std::string(base) + "/models", headers);
  if (!body) return fail(body.error());
  const Json* list = member_array(*body, "data");
  if (!list) return fail("response missing 'data' array");
  std::vector<std::string> out;
  for (const auto& m : *list)
    if (const std::string* id = member_string(m, "id")) out.push_back(*id);
  return out;
}

Result<std::vector<std::string>> llm_list_models(const fw::AppHandle& app, std::string provider,
                                                 std::string base_url) {
  auto key = keys::load_api_key(app, provider);
  if (!key) return fail(key.error());
  if (*key && (*key)->empty()) key->reset();
  if (*key)
    if (auto ok = providers::check_key_transport(base_url); !ok) return fail(ok.error());
  const std::string_view base = providers::trim_base(base_url);
  auto ids = provider == "gemini" ? list_gemini(base, *key) : list_openai_compat(provider, base, *key);
  if (!ids) return ids;
  if (provider == "openai") std::erase_if(*ids, [](const std::string& id) { return !is_openai_chat_model(id); });
  std::stable_sort(ids->begin(), ids->end(), std::greater<>());
  return ids;
}

Result<std::vector<std::string>> ollama_list_models(std::string base_url) {
  std::string_view base = providers::trim_base(base_url);
  if (base.ends_with("/v1")) base.remove_suffix(3);
  auto body = fetch("ollama tags", providers::build_client_split(5, 10), std::string(base) + "/api/tags", {});
  if (!body) return fail(body.error());
  const Json* list = member_array(*body, "models");
  if (!list) return fail("ollama response missing 'models' array");
  std::vector<std::string> out;
  for (const auto& m : *list)
    if (const std::string* name = member_string(m, "name")) out.push_back(*name);
  return out;
}

}  // namespace korvale::llm::models
