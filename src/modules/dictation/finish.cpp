#include "modules/dictation/finish.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "modules/dictation/marks.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf.hpp"

namespace korvale::dictation::finish {

namespace {

// The smallest edit that turns what was typed live into `text`, as live
// typing itself would make it: backspaces over what follows the common
// prefix (in code points), then the rest of `text`.
Result<void> retype_live(const fw::AppHandle& app, const Services& svc, const std::string& typed,
                         const std::string& text) {
  const std::u32string have = util::utf8_to_code_points(typed);
  const std::u32string want = util::utf8_to_code_points(text);
  size_t p = 0;
  while (p < have.size() && p < want.size() && have[p] == want[p]) ++p;
  if (p == have.size() && p == want.size()) return {};
  return svc.replace_typed(app, have.size() - p, util::code_points_to_utf8(std::u32string_view(want).substr(p)));
}

uint64_t take_live_chars(const CapturedAudio& capture) { return capture.live ? capture.live->chars.exchange(0) : 0; }

// Runs the selected preset over `text` when presets apply to every dictation;
// answers whether the text changed.
bool maybe_transform(const fw::AppHandle& app, const Services& svc, const settings::KorvaleSettings& st,
                     std::string& text) {
  const auto& tf = st.transforms;
  if (!tf.auto_apply) return false;
  auto preset = std::find_if(tf.presets.begin(), tf.presets.end(),
                             [&](const settings::types::TransformPreset& p) { return p.id == tf.selected; });
  if (preset == tf.presets.end()) {
    app.emit("dictate://transform-error", Json(fmt::format("preset {} not found", tf.selected)));
    return false;
  }
  app.emit("dictate://transforming", Json(tf.selected));
  std::optional<std::string> key;
  if (auto k = svc.load_api_key(app, st.llm.provider)) key = std::move(*k);
  auto out = svc.apply_transform(app, st.llm, preset->system_prompt, text, key);
  if (!out) {
    app.emit("toast://error", Json(fmt::format("transform failed: {}", out.error())));
    return false;
  }
  std::string trimmed(util::trim_space(*out));
  if (trimmed.empty() || trimmed == text) return false;
  text = std::move(trimmed);
  return true;
}

// Puts the final text where the user wants it: typed into the focused
// application (then also copied), or only copied. Text typed live is
// replaced when the final text was rewritten (`rewritten`: transformed or
// translated), else brought in line with the final text, so the application
// holds what the pasteboard and the library hold. Answers the typing's or,
// when not typing, the copy's outcome; a failed copy after typing is logged.
Result<void> deliver(const fw::AppHandle& app, const Services& svc, const CapturedAudio& capture,
                     const std::string& text, bool type, bool rewritten) {
  const uint64_t live = take_live_chars(capture);
  if (!type) return copy_to_clipboard(app, text);
  Result<void> outcome;
  if (live > 0 && rewritten) {
    outcome = svc.replace_typed(app, live, text);
  } else if (live > 0) {
    const std::string typed = capture.live->typed();
    if (!typed.empty()) outcome = retype_live(app, svc, typed, text);
  } else {
    outcome = svc.type_text(app, text);
  }
  if (outcome) {
    if (auto c = copy_to_clipboard(app, text); !c) util::logf("", "dictation clipboard copy failed: {}", c.error());
  }
  return outcome;
}

// Appends the text with its screenshot tokens to the active prompt (trimmed;
// nothing when blank) or else to the draft; a failure is a toast
// "dictation mirror failed: {}". Runs whether or not delivery worked.
void mirror(const fw::AppHandle& app, const Services& svc, const CapturedAudio& capture,
            const Transcription& transcription, const std::string& text, bool prompt_active) {
  const std::string_view raw = util::trim_space(transcription.raw_text);
  const size_t source_words = word_count(raw.empty() ? std::string_view(text) : std::string_view(transcription.raw_text));
  auto placed = snaps_to_word_index(capture.marks, transcription.words, source_words, transcription.duration_s);
  placed = rescale_snaps(std::move(placed), source_words, word_count(text));
  const std::string marked = splice_snaps(text, placed);
  Result<void> mirrored;
  if (prompt_active) {
    const std::string_view piece = util::trim_space(marked);
    if (!piece.empty()) mirrored = svc.append_prompt(app, piece);
  } else {
    mirrored = svc.append_draft(app, marked);
  }
  if (!mirrored) app.emit("toast://error", Json(fmt::format("dictation mirror failed: {}", mirrored.error())));
}

// Stores the capture with its texts in the recordings library (a failure is
// only logged); nothing for a capture without samples or rate.
void archive(const fw::AppHandle& app, const Services& svc, const CapturedAudio& capture,
             const Transcription& transcription, const std::string& text, const settings::KorvaleSettings& st) {
  if (capture.samples.empty() || capture.sample_rate == 0) return;
  std::optional<std::string> language;
  if (!st.transcribe_language.empty() && st.transcribe_language != "auto") language = st.transcribe_language;
  auto saved = svc.archive(app, capture.samples, capture.sample_rate, transcription.raw_text, text,
                           transcription.translation_lang, std::move(language), st.whisper_model);
  if (!saved) util::logf("recordings", "save failed: {}", saved.error());
}

// "dictate://done" {"chars","mode","pasted","text","words"}.
void announce(const fw::AppHandle& app, const settings::KorvaleSettings& st, const std::string& text, bool type) {
  Json done = Json::object();  // keys in sorted order
  done["chars"] = util::utf8_to_code_points(text).size();
  done["mode"] = st.mode == settings::types::AppMode::Cloud ? "cloud" : "local";
  done["pasted"] = type;
  done["text"] = text;
  done["words"] = word_count(text);
  app.emit("dictate://done", done);
}

}  // namespace

Result<void> copy_to_clipboard(const fw::AppHandle& app, const std::string& text) {
  auto write = services(app).write_pasteboard;
  auto r = app.call_on_main([&write, &text]() -> Result<void> { return write(text); });
  if (!r) return fail(r.error());
  return *r;
}

Result<void> finish_recorded(const fw::AppHandle& app, CapturedAudio capture, bool type) {
  app.emit("dictate://record-stop", nullptr);
  if (!capture.outcome) {
    app.emit("dictate://error", Json(capture.outcome.error()));
    return fail(capture.outcome.error());
  }
  if (capture.samples.empty()) {
    app.emit("dictate://empty", nullptr);
    return {};
  }
  auto transcription = services(app).transcribe(app, capture);
  return finish_dictation(app, capture, transcription, type);
}

Result<void> finish_dictation(const fw::AppHandle& app, const CapturedAudio& capture,
                              const Result<Transcription>& transcription, bool type) {
  if (!transcription) {
    app.emit("dictate://error", Json(transcription.error()));
    return fail(transcription.error());
  }
  const auto svc = fw::services_snapshot<Services>(app);
  std::string text(util::trim_space(transcription->text));
  if (text.empty()) {
    const uint64_t live = take_live_chars(capture);
    if (type && live > 0) (void)svc->erase_typed(app, live);
    app.emit("dictate://empty", nullptr);
    return {};
  }

  auto loaded = settings::io::settings_load(app);
  const settings::KorvaleSettings st = loaded ? std::move(*loaded) : settings::KorvaleSettings{};
  const bool transformed = maybe_transform(app, *svc, st, text);
  // Where the mirror goes is decided before anything is typed.
  auto active = svc->active_prompt_id(app);
  const bool prompt_active = active && active->has_value();

  const Result<void> outcome =
      deliver(app, *svc, capture, text, type, transformed || transcription->translation_lang.has_value());
  mirror(app, *svc, capture, *transcription, text, prompt_active);
  if (!outcome) {
    app.emit("dictate://error", Json(outcome.error()));
    return outcome;
  }
  state::set_last_transcript(app, text);
  archive(app, *svc, capture, *transcription, text, st);
  announce(app, st, text, type);
  return {};
}

void spawn_finish(const fw::AppHandle& app, CapturedAudio capture, bool type) {
  app.runtime().spawn_detached([app, capture = std::move(capture), type]() mutable {
    if (auto r = finish_recorded(app, std::move(capture), type); !r)
      util::logf("", "dictation finish failed: {}", r.error());
  });
}

}  // namespace korvale::dictation::finish
