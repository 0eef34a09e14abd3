#include "modules/account/settings/types.hpp"

#include <cmath>

#include <fmt/core.h>

#include "util/json_write.hpp"

namespace korvale::settings::types {

// ---------------------------------------------------------------------------
// Defaults

std::string default_audio() { return "default"; }
std::string default_transcribe_language() { return "auto"; }
std::string default_local_llm_model() { return "granite-4.1-3b"; }
std::string default_tts_model() { return "supertonic-3"; }
std::string default_tts_voice() { return "M1"; }
std::string default_tts_translate_lang() { return "es"; }
std::vector<std::string> default_language_favorites() { return {"en"}; }
std::string default_model_name() { return "gpt-4o-mini"; }
std::string default_dictate() { return "RightCommand"; }
std::string default_speak() { return "Cmd+Shift+A"; }
std::string default_snap_display() { return "Cmd+Shift+F"; }
std::string default_dictate_hands_free() { return "RightOption"; }

std::vector<TransformPreset> default_presets() {
  return {
      TransformPreset{
          "polish", "Polish", "grammar + tone, no rewrite",
          "You are a transcript polisher. Fix grammar, punctuation, and capitalization. Smooth disfluencies "
          "(uh, um, repeated words). Preserve the speaker's wording, sentence order, and meaning verbatim "
          "\u2014 do NOT rewrite or summarize. Output ONLY the polished text, with no commentary or quotes."},
      TransformPreset{
          "prompt-engineer", "Prompt Engineer", "reshape for Claude / Cursor",
          "You are a prompt engineer. Reshape the user's spoken request into a clear, structured prompt "
          "suitable for Claude / Cursor: state the goal, list constraints, and name affected files or symbols "
          "if mentioned. Keep it concise. Output ONLY the rewritten prompt, with no commentary or quotes."},
      TransformPreset{
          "summarize", "Summarize", "tighten to 3 bullets",
          "Summarize the user's spoken text into at most 3 concise bullet points. Preserve every concrete "
          "detail (names, file paths, numbers). Output ONLY the bullets, each on its own line starting with "
          "'- '. No preamble."},
  };
}

std::string_view to_string(AppMode m) { return util::enum_name(m); }
std::string_view to_string(Theme t) { return util::enum_name(t); }
std::string_view to_string(DictationStyle d) { return util::enum_name(d); }

// ---------------------------------------------------------------------------
// Reading. Each record declares its keys in writing order; the reader keeps
// the default for every absent key and reports the first fault in text order.

Result<KorvaleSettings> read_settings_text(std::string_view text) { return util::read_record<KorvaleSettings>(text); }

Result<KorvaleSettings> read_settings_value(const Json& value) { return util::read_record<KorvaleSettings>(value); }

// ---------------------------------------------------------------------------
// Writing: the document as an ordered Json value in writing order, printed by
// the shared JSON writer (util/json_write.hpp).

Json to_json(const KorvaleSettings& s) { return util::write_fields(s); }

std::string write_compact(const KorvaleSettings& s) { return util::to_json_compact(to_json(s)); }

std::string write_pretty(const KorvaleSettings& s) { return util::to_json_pretty(to_json(s)); }

std::string check_finite(const KorvaleSettings& s) {
  auto bad = [](std::string_view key, float v) {
    return fmt::format("`{}` must be a finite number, got {}", key, v);
  };
  if (!std::isfinite(s.tts_speed)) return bad("tts_speed", s.tts_speed);
  if (!std::isfinite(s.video_default_fps)) return bad("video_default_fps", s.video_default_fps);
  return {};
}

}  // namespace korvale::settings::types
