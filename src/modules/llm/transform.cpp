#include "modules/llm/transform.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "modules/models/language/language.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/providers.hpp"
#include "modules/llm/local_llm/inference.hpp"
#include "modules/account/settings/io.hpp"
#include "media/text_chunk/text_chunk.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace korvale::llm::transform {

namespace {

Result<std::string> complete_local(const fw::AppHandle& app, std::string_view system, std::string_view user) {
  return fw::services_snapshot<Services>(app)->complete_local(app, system, user);
}

bool blank(std::string_view s) { return util::trim_white_space(s).empty(); }

void announce_fallback(const fw::AppHandle& app, std::string_view payload) {
  app.emit("llm://cloud-fallback", Json(std::string(payload)));
}

// The backend route: its text, its failure, or the local model after an
// unavailable backend.
Result<std::string> backend_then_local(const fw::AppHandle& app, std::string_view system_prompt,
                                       std::string_view text, const std::optional<std::string>& target_language,
                                       cloud_llm::Kind kind) {
  auto outcome = cloud_llm::transform(app, text, system_prompt, target_language, kind);
  if (auto* t = outcome.text()) return std::move(*t);
  if (auto* m = outcome.failed()) return fail(*m);
  announce_fallback(app, *outcome.unavailable());
  return complete_local(app, system_prompt, text);
}

}  // namespace

Services Services::defaults() {
  Services s;
  s.complete_local = [](const fw::AppHandle& app, std::string_view system, std::string_view user) {
    return local_llm::inference::complete_local(app, system, user);
  };
  return s;
}

LlmConfig resolve_provider(const fw::AppHandle& app, const LlmConfig& config) {
  if (config.provider != "korvale-cloud") return config;
  auto settings = settings::io::settings_load(app);
  if (settings && settings->mode != settings::types::AppMode::Cloud) return LlmConfig{"local", "", ""};
  return config;
}

Result<std::string> local_then_cloud(const fw::AppHandle& app, std::string_view system_prompt,
                                     std::string_view text, const std::optional<std::string>& target_language,
                                     cloud_llm::Kind kind) {
  auto local = complete_local(app, system_prompt, text);
  if (local) return local;
  announce_fallback(app, "local_unavailable");
  auto outcome = cloud_llm::transform(app, text, system_prompt, target_language, kind);
  if (auto* t = outcome.text()) return std::move(*t);
  return local;
}

Result<std::string> apply_transform_dispatch(const fw::AppHandle& app, const LlmConfig& config,
                                             std::string_view system_prompt, std::string_view text,
                                             const std::optional<std::string>& api_key) {
  const LlmConfig route = resolve_provider(app, config);
  if (route.provider == "korvale-cloud")
    return backend_then_local(app, system_prompt, text, std::nullopt, cloud_llm::Kind::Transform);
  if (blank(text)) return std::string();
  if (blank(system_prompt)) return fail("transform system prompt is empty");
  if (route.provider == "local")
    return local_then_cloud(app, system_prompt, text, std::nullopt, cloud_llm::Kind::Transform);
  return providers::complete_dispatch(route, system_prompt, text, api_key, kProviderTimeoutSecs);
}

std::string translation_prompt(std::string_view source_lang, std::string_view target_lang) {
  const std::string source = source_lang.empty() || source_lang == "auto"
                                 ? std::string("from the source language (auto-detected from the text)")
                                 : "from " + language::name_of(source_lang);
  const std::string target = language::name_of(target_lang);
  return fmt::format(
      "You are a translation engine. Translate the user's text {} into {}. Output ONLY the translated text in {}. "
      "Do not add commentary, explanations, or quotes. Preserve technical terms, file paths, function names, and "
      "code identifiers verbatim.",
      source, target, target);
}

Result<std::string> translate_one_chunk(const fw::AppHandle& app, const LlmConfig& route,
                                        std::string_view source_lang, std::string_view target_lang,
                                        std::string_view text, const std::optional<std::string>& api_key) {
  if (blank(text)) return std::string();
  const std::string prompt = translation_prompt(source_lang, target_lang);
  const std::optional<std::string> target{std::string(target_lang)};
  if (route.provider == "korvale-cloud")
    return backend_then_local(app, prompt, text, target, cloud_llm::Kind::Translate);
  if (route.provider == "local") return local_then_cloud(app, prompt, text, target, cloud_llm::Kind::Translate);
  return providers::complete_dispatch(route, prompt, text, api_key, kProviderTimeoutSecs);
}

Result<std::string> translate_dispatch(const fw::AppHandle& app, const LlmConfig& config,
                                       std::string_view source_lang, std::string_view target_lang,
                                       std::string_view text, const std::optional<std::string>& api_key) {
  if (blank(text)) return std::string();
  const LlmConfig route = resolve_provider(app, config);
  if (route.provider != "local") return translate_one_chunk(app, route, source_lang, target_lang, text, api_key);
  const auto chunks = text_chunk::split_for_translation(text);
  if (chunks.size() < 2) return translate_one_chunk(app, route, source_lang, target_lang, text, api_key);
  std::string out;
  for (const auto& chunk : chunks) {
    const std::string_view tail_start = util::trim_space_end(chunk);
    const std::string_view tail = std::string_view(chunk).substr(tail_start.size());
    const std::string_view core = util::trim_white_space(chunk);
    if (core.empty()) {
      out += tail;
      continue;
    }
    auto translated = translate_one_chunk(app, route, source_lang, target_lang, core, api_key);
    if (!translated) return translated;
    out += util::trim_white_space(*translated);
    out += tail;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

bool looks_like_refusal(std::string_view reply) {
  static constexpr std::array<std::string_view, 10> kOpenings = {
      "i cannot", "i can't", "i can not", "i won't", "i'm sorry", "i am sorry", "i'm unable", "i am unable",
      "sorry, ", "as an ai"};
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "translat", "assist", "request", "appropriate", "guidelines", "policy", "harmful", "cannot help"};
  const std::string lowered = util::unicode::to_lower(util::trim_white_space(reply));
  const bool opens = std::any_of(kOpenings.begin(), kOpenings.end(), [&](auto p) { return lowered.starts_with(p); });
  if (!opens) return false;
  return std::any_of(kKeywords.begin(), kKeywords.end(),
                     [&](auto k) { return lowered.find(k) != std::string::npos; });
}

Result<std::string> llm_translate(const fw::AppHandle& app, std::string text, std::string source_lang,
                                  std::string target_lang) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return fail(settings.error());
  auto key = keys::load_api_key(app, settings->llm.provider);
  if (!key) return fail(key.error());
  return translate_dispatch(app, settings->llm, source_lang, target_lang, text, *key);
}

Result<std::string> llm_apply_transform(const fw::AppHandle& app, std::string text, std::string preset) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return fail(settings.error());
  const auto& presets = settings->transforms.presets;
  auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.id == preset; });
  if (it == presets.end()) return fail(fmt::format("unknown transform preset: {}", preset));
  auto key = keys::load_api_key(app, settings->llm.provider);
  if (!key) return fail(key.error());
  return apply_transform_dispatch(app, settings->llm, it->system_prompt, text, *key);
}

}  // namespace korvale::llm::transform
