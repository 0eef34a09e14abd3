#include "modules/llm/cloud_llm/cloud_llm.hpp"


namespace korvale::cloud_llm {

std::string_view kind_word(Kind kind) { return kind == Kind::Transform ? "transform" : "translate"; }

Json LlmInput::to_json() const { return util::write_fields(*this); }

Outcome transform(const fw::AppHandle& app, std::string_view text, std::string_view system_prompt,
                  const std::optional<std::string>& target_language, Kind kind) {
  auto answer = call_backend<LlmResponse>(app, "cloud.llm", kSignInText, [&] {
    return LlmInput{std::string(text), std::string(system_prompt), target_language, std::string(kind_word(kind))}
        .to_json();
  });
  if (auto* t = std::get_if<std::string>(&answer)) return {Outcome::Text{std::move(*t)}};
  if (auto* u = std::get_if<Outcome::Unavailable>(&answer)) return {std::move(*u)};
  return {std::get<Outcome::Failed>(std::move(answer))};
}

}  // namespace korvale::cloud_llm
