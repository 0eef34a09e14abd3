#include "modules/cloud_llm/cloud_llm.hpp"

#include "modules/auth/session.hpp"
#include "modules/net_state/net_state.hpp"

namespace korvale::cloud_llm {

std::string_view kind_word(Kind kind) { return kind == Kind::Transform ? "transform" : "translate"; }

Json LlmInput::to_json() const {
  Json j = Json::object();
  j["text"] = text;
  j["system_prompt"] = system_prompt;
  if (target_language) j["target_language"] = *target_language;
  j["kind"] = kind;
  return j;
}

Result<LlmResponse> LlmResponse::read(util::ObjectReader& r) {
  LlmResponse out;
  r.optional("result", out.result);
  r.optional("reason", out.reason);
  return out;
}

Outcome transform(const fw::AppHandle& app, std::string_view text, std::string_view system_prompt,
                  const std::optional<std::string>& target_language, Kind kind) {
  if (!auth::access_token(app)) return {Outcome::Failed{std::string(kSignInText)}};
  if (!net_state::IS_ONLINE.load()) return {Outcome::Unavailable{"known_offline"}};
  LlmInput input{std::string(text), std::string(system_prompt), target_language, std::string(kind_word(kind))};
  auto reply = auth::authed_call_with_timeout<LlmResponse>(
      app, "cloud.llm", input.to_json(), std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
  if (!reply) {
    if (reply.error().status) return {Outcome::Failed{reply.error().message}};
    return {Outcome::Unavailable{"network_unavailable"}};
  }
  if (reply->result) return {Outcome::Text{std::move(*reply->result)}};
  return {Outcome::Unavailable{reply->reason.value_or(std::string(kNoResultReason))}};
}

}  // namespace korvale::cloud_llm
