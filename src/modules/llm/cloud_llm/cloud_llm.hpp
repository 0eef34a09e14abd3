// One transform or translation run by the account backend: the text and the
// system prompt go to the procedure "cloud.llm" under the user's bearer token
// (refreshed once on 401), and the backend's text comes back.
//
// The outcome tells the caller what to do next: a text; unavailable (the
// backend can't serve now — the caller may fall back to the local model);
// failed (signed out, or the backend answered with an error — no fallback).
// Speech-to-text's cloud transcription uses the same three kinds.
//
// Blocks on the network: call from runtime workers. Emits nothing; reads the
// process-wide online flag and never writes it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/app.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/result.hpp"

namespace korvale::cloud_llm {

inline constexpr std::string_view kSignInText = "Sign in to use cloud features. Open Settings → Account.";
inline constexpr std::chrono::seconds kTimeout{120};
// The reason of a reply that carries neither a result nor a reason.
inline constexpr std::string_view kNoResultReason = "no_result";

enum class Kind { Transform, Translate };
std::string_view kind_word(Kind kind);  // "transform", "translate"

// The input of "cloud.llm": {"text", "system_prompt", "target_language"?, "kind"}.
struct LlmInput {
  std::string text;
  std::string system_prompt;
  std::optional<std::string> target_language;
  std::string kind;

  static constexpr auto json_fields = std::tuple{
      util::required("text", &LlmInput::text),
      util::required("system_prompt", &LlmInput::system_prompt),
      util::optional("target_language", &LlmInput::target_language).omit_empty(),
      util::required("kind", &LlmInput::kind)};
  Json to_json() const;
};

// The output of "cloud.llm"; other keys are ignored.
struct LlmResponse {
  std::optional<std::string> result;
  std::optional<std::string> reason;

  static constexpr std::string_view json_name = "LlmResponse";
  static constexpr auto json_fields = std::tuple{
      util::optional("result", &LlmResponse::result),
      util::optional("reason", &LlmResponse::reason)};
};

// The three kinds of answer of a backend call.
struct Outcome {
  struct Text {
    std::string text;
  };
  struct Unavailable {
    std::string reason;  // "known_offline", "network_unavailable", or the backend's
  };
  struct Failed {
    std::string message;
  };
  std::variant<Text, Unavailable, Failed> value;

  const std::string* text() const { return std::get_if<Text>(&value) ? &std::get<Text>(value).text : nullptr; }
  const std::string* unavailable() const {
    return std::get_if<Unavailable>(&value) ? &std::get<Unavailable>(value).reason : nullptr;
  }
  const std::string* failed() const {
    return std::get_if<Failed>(&value) ? &std::get<Failed>(value).message : nullptr;
  }
};

// The sign-in check, the offline check, one call of `procedure` and the
// sorting of its answer into the three kinds, shared by every cloud feature
// whose reply is {"result"?, "reason"?}. Signed out → failed with
// `sign_in_text`; offline flag false → unavailable "known_offline", unless
// the call may go out as a probe (`net_state::may_send`); `input`
// is built only past both checks; no answer → unavailable
// "network_unavailable"; an error answer → failed with its message; a reply
// without `result` → unavailable with its `reason` (else "no_result").
template <class T>
using Answer = std::variant<T, Outcome::Unavailable, Outcome::Failed>;

template <class Response, class T = typename decltype(Response::result)::value_type>
Answer<T> call_backend(const fw::AppHandle& app, std::string_view procedure, std::string_view sign_in_text,
                       const std::function<Json()>& input) {
  if (!auth::access_token(app)) return Outcome::Failed{std::string(sign_in_text)};
  auto permit = net_state::may_send(app);
  if (!permit) return Outcome::Unavailable{"known_offline"};
  auto reply = auth::authed_call_with_timeout<Response>(
      app, procedure, input(), std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
  if (!reply) {
    if (reply.error().status) return Outcome::Failed{reply.error().message};
    return Outcome::Unavailable{"network_unavailable"};
  }
  if (reply->result) return std::move(*reply->result);
  return Outcome::Unavailable{reply->reason.value_or(std::string(kNoResultReason))};
}

// Signed out → failed with the sign-in text (nothing sent); offline flag
// false → unavailable "known_offline" (nothing sent) unless the call goes
// out as a probe of a long outage; no answer within 120 s
// → unavailable "network_unavailable"; an error answer → failed with its
// message; a reply without `result` → unavailable with its `reason`.
Outcome transform(const fw::AppHandle& app, std::string_view text, std::string_view system_prompt,
                  const std::optional<std::string>& target_language, Kind kind);

}  // namespace korvale::cloud_llm
