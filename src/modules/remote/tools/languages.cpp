#include "modules/remote/tools/languages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "modules/models/language/language.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/remote/session.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::remote::languages {

namespace {

void log(std::string_view line) { util::log_raw(fmt::format("remote/languages: {}", line)); }

bool pinned(const std::string& code, const std::vector<std::string>& favorites) {
  return code == "en" || code == "auto" || std::find(favorites.begin(), favorites.end(), code) != favorites.end();
}

std::vector<protocol::Lang> pinned_first(const std::vector<language::Lang>& langs,
                                         const std::vector<std::string>& favorites) {
  std::vector<protocol::Lang> out;
  out.reserve(langs.size());
  for (const auto& l : langs) out.push_back({l.code, l.name});
  std::stable_partition(out.begin(), out.end(), [&](const auto& l) { return pinned(l.code, favorites); });
  return out;
}

// The languages of the speech model the next transcription would use, and
// whether it understands English only.
std::pair<std::vector<language::Lang>, bool> sources_of(const fw::AppHandle& app, const std::string& selected) {
  const std::string id = whisper::models::resolve_stt_model(app, selected).value_or("");
  std::vector<language::Lang> langs;
  for (auto& e : model_catalog::filter_sorted(model_catalog::current(app), model_catalog::ModelCategory::Stt))
    if (e.id == id) {
      langs = std::move(e.languages);
      break;
    }
  if (id.ends_with(".en") || (langs.size() == 1 && langs.front().code == "en"))
    return {{{"en", language::name_of("en")}}, true};
  if (langs.empty()) return {language::whisper_langs(), false};
  return {std::move(langs), false};
}

bool in_whisper_list(const std::string& code) {
  const auto& w = language::data::DATA().whisper;
  return std::find(w.begin(), w.end(), code) != w.end();
}

bool acceptable(const std::string& transcribe, const std::string& target) {
  const bool spoken_ok = transcribe == "auto" || language::data::DATA().names.contains(transcribe);
  return spoken_ok && in_whisper_list(target);
}

void answer(const fw::AppHandle& app, std::string_view failure) {
  auto s = state(app);
  if (!s) return log(fmt::format("{}: {}", failure, s.error()));
  session::push_latest_to_viewer(std::move(*s));
}

}  // namespace

std::uint32_t pinned_count(const std::vector<std::string>& favorites) {
  std::set<std::string> set{"en"};
  for (const auto& f : favorites)
    if (f != "auto") set.insert(f);
  return static_cast<std::uint32_t>(set.size());
}

Result<protocol::host::Languages> state(const fw::AppHandle& app) {
  auto st = settings::io::settings_load(app);
  if (!st) return fail(st.error());
  auto [sources, locked] = sources_of(app, st->whisper_model);
  protocol::host::Languages out;
  out.transcribe = st->transcribe_language;
  out.translate = st->translation.enabled;
  out.target = st->translation.target_lang;
  out.sources = pinned_first(sources, st->language_favorites);
  out.targets = pinned_first(language::whisper_langs(), st->language_favorites);
  out.favorites = st->language_favorites;
  out.pinned = pinned_count(st->language_favorites);
  out.locked = locked;
  return out;
}

void send_state(const fw::AppHandle& app) { answer(app, "read failed"); }

void apply(const fw::AppHandle& app, const std::string& transcribe, bool translate, const std::string& target) {
  if (!acceptable(transcribe, target)) {
    log(fmt::format("refused transcribe {} target {}", util::debug_quote(transcribe), util::debug_quote(target)));
    return answer(app, "read failed");
  }
  bool unreadable = false;
  auto saved = settings::io::update(app, [&](Result<settings::types::KorvaleSettings> current)
                                             -> Result<settings::types::KorvaleSettings> {
    if (!current) {
      unreadable = true;
      return current;
    }
    current->transcribe_language = transcribe;
    current->translation.target_lang = target;
    const bool same = !transcribe.empty() && transcribe != "auto" && transcribe == target;
    current->translation.enabled = translate && !same;
    return current;
  });
  if (unreadable) return;
  if (!saved) log(fmt::format("save failed: {}", saved.error()));
  answer(app, "read after save failed");
}

}  // namespace korvale::remote::languages
