#include "modules/settings/types.hpp"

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

Result<HotkeyConfig> HotkeyConfig::read(util::ObjectReader& r) {
  HotkeyConfig c;
  r.defaulted("toggle", c.toggle);
  r.defaulted("snap", c.snap);
  r.defaulted("dictate", c.dictate);
  r.defaulted("speak", c.speak);
  r.defaulted("snap_display", c.snap_display);
  r.defaulted("dictate_hands_free", c.dictate_hands_free);
  return c;
}

Result<LlmConfig> LlmConfig::read(util::ObjectReader& r) {
  LlmConfig c;
  r.defaulted("provider", c.provider);
  r.defaulted("base_url", c.base_url);
  r.defaulted("model", c.model);
  return c;
}

Result<TranslationConfig> TranslationConfig::read(util::ObjectReader& r) {
  TranslationConfig c;
  r.defaulted("enabled", c.enabled);
  r.defaulted("target_lang", c.target_lang);
  return c;
}

Result<TransformPreset> TransformPreset::read(util::ObjectReader& r) {
  TransformPreset p;
  r.required("id", p.id);
  r.required("label", p.label);
  r.required("sub", p.sub);
  r.required("system_prompt", p.system_prompt);
  return p;
}

Result<TransformsConfig> TransformsConfig::read(util::ObjectReader& r) {
  TransformsConfig c;
  r.defaulted("selected", c.selected);
  r.defaulted("auto_apply", c.auto_apply);
  r.defaulted("presets", c.presets);
  return c;
}

Result<CloudSttConfig> CloudSttConfig::read(util::ObjectReader& r) {
  CloudSttConfig c;
  r.defaulted("provider", c.provider);
  r.defaulted("model", c.model);
  return c;
}

Result<KorvaleSettings> KorvaleSettings::read(util::ObjectReader& r) {
  KorvaleSettings s;
  r.defaulted("whisper_model", s.whisper_model);
  r.defaulted("launch_at_login", s.launch_at_login);
  r.defaulted("remote_enabled", s.remote_enabled);
  r.defaulted("board_mcp_enabled", s.board_mcp_enabled);
  r.defaulted("prompt_mcp_enabled", s.prompt_mcp_enabled);
  r.defaulted("board_cloud_sync", s.board_cloud_sync);
  r.defaulted("board_mcp_port", s.board_mcp_port);
  r.defaulted("remote_paste_delay_ms", s.remote_paste_delay_ms);
  r.defaulted("remote_follow_cursor", s.remote_follow_cursor);
  r.defaulted("remote_share_audio", s.remote_share_audio);
  r.defaulted("audio_device", s.audio_device);
  r.defaulted("onboarded", s.onboarded);
  r.defaulted("onboarding_step", s.onboarding_step);
  r.defaulted("hotkeys", s.hotkeys);
  r.defaulted("transcribe_language", s.transcribe_language);
  r.defaulted("llm", s.llm);
  r.defaulted("translation", s.translation);
  r.defaulted("transforms", s.transforms);
  r.defaulted("local_llm_model", s.local_llm_model);
  r.defaulted("tts_model", s.tts_model);
  r.defaulted("tts_voice", s.tts_voice);
  r.defaulted("tts_speed", s.tts_speed);
  r.defaulted("tts_explain_mode", s.tts_explain_mode);
  r.defaulted("tts_translate_mode", s.tts_translate_mode);
  r.defaulted("tts_translate_lang", s.tts_translate_lang);
  r.defaulted("mode", s.mode);
  r.defaulted("cloud_stt", s.cloud_stt);
  r.defaulted("theme", s.theme);
  r.defaulted("dictation_style", s.dictation_style);
  r.defaulted("dictation_always_show", s.dictation_always_show);
  r.defaulted("trackpad_gesture", s.trackpad_gesture);
  r.defaulted("language_favorites", s.language_favorites);
  r.defaulted("model_idle_unload_minutes", s.model_idle_unload_minutes);
  r.defaulted("video_default_fps", s.video_default_fps);
  r.defaulted("video_dedup_enabled", s.video_dedup_enabled);
  r.defaulted("video_max_kept", s.video_max_kept);
  r.defaulted("video_export_dir", s.video_export_dir);
  return s;
}

Result<KorvaleSettings> read_settings_text(std::string_view text) { return util::read_record<KorvaleSettings>(text); }

Result<KorvaleSettings> read_settings_value(const Json& value) { return util::read_record<KorvaleSettings>(value); }

// ---------------------------------------------------------------------------
// Writing: the document as an ordered Json value in writing order, printed by
// the shared JSON writer (util/json_write.hpp).

namespace {

Json preset_json(const TransformPreset& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["label"] = p.label;
  j["sub"] = p.sub;
  j["system_prompt"] = p.system_prompt;
  return j;
}

}  // namespace

Json to_json(const KorvaleSettings& s) {
  Json j = Json::object();
  j["whisper_model"] = s.whisper_model;
  j["launch_at_login"] = s.launch_at_login;
  j["remote_enabled"] = s.remote_enabled;
  j["board_mcp_enabled"] = s.board_mcp_enabled;
  j["prompt_mcp_enabled"] = s.prompt_mcp_enabled;
  j["board_cloud_sync"] = s.board_cloud_sync;
  j["board_mcp_port"] = s.board_mcp_port;
  j["remote_paste_delay_ms"] = s.remote_paste_delay_ms;
  j["remote_follow_cursor"] = s.remote_follow_cursor;
  j["remote_share_audio"] = s.remote_share_audio;
  j["audio_device"] = s.audio_device;
  j["onboarded"] = s.onboarded;
  j["onboarding_step"] = s.onboarding_step;

  Json& hk = j["hotkeys"] = Json::object();
  hk["toggle"] = s.hotkeys.toggle;
  hk["snap"] = s.hotkeys.snap;
  hk["dictate"] = s.hotkeys.dictate;
  hk["speak"] = s.hotkeys.speak;
  hk["snap_display"] = s.hotkeys.snap_display;
  hk["dictate_hands_free"] = s.hotkeys.dictate_hands_free;

  j["transcribe_language"] = s.transcribe_language;

  Json& llm = j["llm"] = Json::object();
  llm["provider"] = s.llm.provider;
  llm["base_url"] = s.llm.base_url;
  llm["model"] = s.llm.model;

  Json& tr = j["translation"] = Json::object();
  tr["enabled"] = s.translation.enabled;
  tr["target_lang"] = s.translation.target_lang;

  Json& tf = j["transforms"] = Json::object();
  tf["selected"] = s.transforms.selected;
  tf["auto_apply"] = s.transforms.auto_apply;
  Json presets = Json::array();
  for (const TransformPreset& p : s.transforms.presets) presets.push_back(preset_json(p));
  tf["presets"] = std::move(presets);

  j["local_llm_model"] = s.local_llm_model;
  j["tts_model"] = s.tts_model;
  j["tts_voice"] = s.tts_voice;
  j["tts_speed"] = util::json_f32(s.tts_speed);
  j["tts_explain_mode"] = s.tts_explain_mode;
  j["tts_translate_mode"] = s.tts_translate_mode;
  j["tts_translate_lang"] = s.tts_translate_lang;
  j["mode"] = to_string(s.mode);

  Json& stt = j["cloud_stt"] = Json::object();
  stt["provider"] = s.cloud_stt.provider;
  stt["model"] = s.cloud_stt.model;

  j["theme"] = to_string(s.theme);
  j["dictation_style"] = to_string(s.dictation_style);
  j["dictation_always_show"] = s.dictation_always_show;
  j["trackpad_gesture"] = s.trackpad_gesture;
  Json favorites = Json::array();
  for (const std::string& lang : s.language_favorites) favorites.push_back(lang);
  j["language_favorites"] = std::move(favorites);
  j["model_idle_unload_minutes"] = s.model_idle_unload_minutes;
  j["video_default_fps"] = util::json_f32(s.video_default_fps);
  j["video_dedup_enabled"] = s.video_dedup_enabled;
  j["video_max_kept"] = s.video_max_kept;
  j["video_export_dir"] = s.video_export_dir;
  return j;
}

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
