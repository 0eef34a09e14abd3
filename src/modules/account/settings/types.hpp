// The per-user settings document (`KorvaleSettings`): value types, defaults,
// strict reading and exact writing.
//
// Reading is tolerant about what is absent and strict about what is present:
// every key that does not occur takes its own default (also inside nested
// objects), unknown members are dropped at every level, but a key that does
// occur must hold exactly its type (null is a wrong type everywhere; integers
// are whole numbers within their width; enumeration names are case-sensitive;
// duplicate keys are refused when reading text). A preset must hold all four
// of its keys.
//
// Writing always gives all 37 keys in their fixed order, strings in raw UTF-8
// (only '"', '\\' and control characters escaped), 32-bit floats in shortest
// form with ".0" for whole values. The indented form (two spaces, no trailing
// newline) is the file's; the compact form is the IPC reply and event payload.
// Reading a written document gives back an equal document.
//
// Values are plain and independent; every function here is pure and
// thread-safe. No file or IPC work happens here (see settings/io.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::settings::types {

enum class AppMode { Local, Cloud };
enum class Theme { System, Light, Dark };
enum class DictationStyle { Pill, Card };

constexpr auto json_enum_names(AppMode) {
  return std::array{util::EnumName<AppMode>{AppMode::Local, "local"},
                    util::EnumName<AppMode>{AppMode::Cloud, "cloud"}};
}
constexpr auto json_enum_names(Theme) {
  return std::array{util::EnumName<Theme>{Theme::System, "system"}, util::EnumName<Theme>{Theme::Light, "light"},
                    util::EnumName<Theme>{Theme::Dark, "dark"}};
}
constexpr auto json_enum_names(DictationStyle) {
  return std::array{util::EnumName<DictationStyle>{DictationStyle::Pill, "pill"},
                    util::EnumName<DictationStyle>{DictationStyle::Card, "card"}};
}

// Per-key defaults that are not plain constants.
std::string default_audio();                     // "default"
std::string default_transcribe_language();       // "auto"
std::string default_local_llm_model();           // "granite-4.1-3b"
std::string default_tts_model();                 // "supertonic-3"
std::string default_tts_voice();                 // "M1"
std::string default_tts_translate_lang();        // "es"
std::vector<std::string> default_language_favorites();  // {"en"}
struct TransformPreset;
std::vector<TransformPreset> default_presets();  // polish, prompt-engineer, summarize
std::string default_model_name();                // "gpt-4o-mini"
std::string default_dictate();                   // "RightCommand"
std::string default_speak();                     // "Cmd+Shift+A"
std::string default_snap_display();              // "Cmd+Shift+F"
std::string default_dictate_hands_free();        // "RightOption"

// Global shortcuts and the two dictation keys. `dictate` and
// `dictate_hands_free` hold a modifier-key name ("RightCommand") or shortcut
// text; any string is accepted here (repair happens on load, settings/io.hpp).
struct HotkeyConfig {
  std::string toggle = "Cmd+Shift+J";
  std::string snap = "Cmd+Shift+S";
  std::string dictate = default_dictate();
  std::string speak = default_speak();
  std::string snap_display = default_snap_display();
  std::string dictate_hands_free = default_dictate_hands_free();

  static constexpr std::string_view json_name = "HotkeyConfig";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("toggle", &HotkeyConfig::toggle),
      util::defaulted("snap", &HotkeyConfig::snap),
      util::defaulted("dictate", &HotkeyConfig::dictate),
      util::defaulted("speak", &HotkeyConfig::speak),
      util::defaulted("snap_display", &HotkeyConfig::snap_display),
      util::defaulted("dictate_hands_free", &HotkeyConfig::dictate_hands_free)};
  bool operator==(const HotkeyConfig&) const = default;
};

// Language-model provider: "korvale-cloud", "local" or a cloud provider id.
struct LlmConfig {
  std::string provider = "openai";
  std::string base_url = "https://api.openai.com/v1";
  std::string model = default_model_name();

  static constexpr std::string_view json_name = "LlmConfig";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("provider", &LlmConfig::provider),
      util::defaulted("base_url", &LlmConfig::base_url),
      util::defaulted("model", &LlmConfig::model)};
  bool operator==(const LlmConfig&) const = default;
};

struct TranslationConfig {
  bool enabled = false;
  std::string target_lang = "en";

  static constexpr std::string_view json_name = "TranslationConfig";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("enabled", &TranslationConfig::enabled),
      util::defaulted("target_lang", &TranslationConfig::target_lang)};
  bool operator==(const TranslationConfig&) const = default;
};

// A rewrite preset. All four keys are required when read.
struct TransformPreset {
  std::string id;
  std::string label;
  std::string sub;
  std::string system_prompt;

  static constexpr std::string_view json_name = "TransformPreset";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &TransformPreset::id),
      util::required("label", &TransformPreset::label),
      util::required("sub", &TransformPreset::sub),
      util::required("system_prompt", &TransformPreset::system_prompt)};
  bool operator==(const TransformPreset&) const = default;
};

struct TransformsConfig {
  std::string selected = "polish";
  bool auto_apply = false;
  std::vector<TransformPreset> presets = default_presets();

  static constexpr std::string_view json_name = "TransformsConfig";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("selected", &TransformsConfig::selected),
      util::defaulted("auto_apply", &TransformsConfig::auto_apply),
      util::defaulted("presets", &TransformsConfig::presets)};
  bool operator==(const TransformsConfig&) const = default;
};

struct CloudSttConfig {
  std::string provider = "elevenlabs";
  std::string model = "scribe_v1";

  static constexpr std::string_view json_name = "CloudSttConfig";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("provider", &CloudSttConfig::provider),
      util::defaulted("model", &CloudSttConfig::model)};
  bool operator==(const CloudSttConfig&) const = default;
};

// The whole document; members in writing order.
struct KorvaleSettings {
  std::string whisper_model = "medium";
  bool launch_at_login = false;
  bool remote_enabled = false;
  bool board_mcp_enabled = false;
  bool prompt_mcp_enabled = false;
  bool board_cloud_sync = false;
  std::uint16_t board_mcp_port = 0;  // 0: the agent server's built-in port
  std::uint64_t remote_paste_delay_ms = 120;
  bool remote_follow_cursor = true;
  bool remote_share_audio = false;
  std::string audio_device = default_audio();
  bool onboarded = false;
  std::uint32_t onboarding_step = 0;
  HotkeyConfig hotkeys;
  std::string transcribe_language = default_transcribe_language();
  LlmConfig llm;
  TranslationConfig translation;
  TransformsConfig transforms;
  std::string local_llm_model = default_local_llm_model();
  std::string tts_model = default_tts_model();
  std::string tts_voice = default_tts_voice();
  float tts_speed = 1.05f;
  bool tts_explain_mode = false;
  bool tts_translate_mode = false;
  std::string tts_translate_lang = default_tts_translate_lang();
  AppMode mode = AppMode::Local;
  CloudSttConfig cloud_stt;
  Theme theme = Theme::System;
  DictationStyle dictation_style = DictationStyle::Card;
  bool dictation_always_show = false;
  bool trackpad_gesture = true;
  std::vector<std::string> language_favorites = default_language_favorites();
  std::uint32_t model_idle_unload_minutes = 20;  // 0: never unload
  float video_default_fps = 1.0f;
  bool video_dedup_enabled = true;
  std::uint64_t video_max_kept = 12;
  std::string video_export_dir;  // empty or blank: "exports" under the content root

  static constexpr std::string_view json_name = "KorvaleSettings";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("whisper_model", &KorvaleSettings::whisper_model),
      util::defaulted("launch_at_login", &KorvaleSettings::launch_at_login),
      util::defaulted("remote_enabled", &KorvaleSettings::remote_enabled),
      util::defaulted("board_mcp_enabled", &KorvaleSettings::board_mcp_enabled),
      util::defaulted("prompt_mcp_enabled", &KorvaleSettings::prompt_mcp_enabled),
      util::defaulted("board_cloud_sync", &KorvaleSettings::board_cloud_sync),
      util::defaulted("board_mcp_port", &KorvaleSettings::board_mcp_port),
      util::defaulted("remote_paste_delay_ms", &KorvaleSettings::remote_paste_delay_ms),
      util::defaulted("remote_follow_cursor", &KorvaleSettings::remote_follow_cursor),
      util::defaulted("remote_share_audio", &KorvaleSettings::remote_share_audio),
      util::defaulted("audio_device", &KorvaleSettings::audio_device),
      util::defaulted("onboarded", &KorvaleSettings::onboarded),
      util::defaulted("onboarding_step", &KorvaleSettings::onboarding_step),
      util::defaulted("hotkeys", &KorvaleSettings::hotkeys),
      util::defaulted("transcribe_language", &KorvaleSettings::transcribe_language),
      util::defaulted("llm", &KorvaleSettings::llm),
      util::defaulted("translation", &KorvaleSettings::translation),
      util::defaulted("transforms", &KorvaleSettings::transforms),
      util::defaulted("local_llm_model", &KorvaleSettings::local_llm_model),
      util::defaulted("tts_model", &KorvaleSettings::tts_model),
      util::defaulted("tts_voice", &KorvaleSettings::tts_voice),
      util::defaulted("tts_speed", &KorvaleSettings::tts_speed),
      util::defaulted("tts_explain_mode", &KorvaleSettings::tts_explain_mode),
      util::defaulted("tts_translate_mode", &KorvaleSettings::tts_translate_mode),
      util::defaulted("tts_translate_lang", &KorvaleSettings::tts_translate_lang),
      util::defaulted("mode", &KorvaleSettings::mode),
      util::defaulted("cloud_stt", &KorvaleSettings::cloud_stt),
      util::defaulted("theme", &KorvaleSettings::theme),
      util::defaulted("dictation_style", &KorvaleSettings::dictation_style),
      util::defaulted("dictation_always_show", &KorvaleSettings::dictation_always_show),
      util::defaulted("trackpad_gesture", &KorvaleSettings::trackpad_gesture),
      util::defaulted("language_favorites", &KorvaleSettings::language_favorites),
      util::defaulted("model_idle_unload_minutes", &KorvaleSettings::model_idle_unload_minutes),
      util::defaulted("video_default_fps", &KorvaleSettings::video_default_fps),
      util::defaulted("video_dedup_enabled", &KorvaleSettings::video_dedup_enabled),
      util::defaulted("video_max_kept", &KorvaleSettings::video_max_kept),
      util::defaulted("video_export_dir", &KorvaleSettings::video_export_dir)};
  bool operator==(const KorvaleSettings&) const = default;
};

// Reads a whole JSON text (the file). Errors carry " at line L column C".
Result<KorvaleSettings> read_settings_text(std::string_view text);
// Reads an already-parsed value (the `settings` IPC argument). No positions.
Result<KorvaleSettings> read_settings_value(const Json& value);

// Compact JSON text: no white space between tokens.
std::string write_compact(const KorvaleSettings& s);
// Indented JSON text: two spaces per level, no trailing newline.
std::string write_pretty(const KorvaleSettings& s);
// The document as an ordered JSON value in writing order; util::to_json_compact
// of it equals `write_compact` (floats keep their shortest single-precision
// text). The reply of `settings_load` and the "settings://changed" payload.
Json to_json(const KorvaleSettings& s);

// Empty when both floats are finite; otherwise a text naming the first
// offending key ("`tts_speed` must be a finite number, got inf"). A
// non-finite float cannot be written as JSON that reads back.
std::string check_finite(const KorvaleSettings& s);

std::string_view to_string(AppMode m);
std::string_view to_string(Theme t);
std::string_view to_string(DictationStyle d);

}  // namespace korvale::settings::types

namespace korvale::settings {
using types::KorvaleSettings;
}  // namespace korvale::settings
