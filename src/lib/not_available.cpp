#include "lib/not_available.hpp"

#include <algorithm>
#include <vector>

namespace korvale_lib::not_available {

namespace {

// Commands whose owning module has not landed yet, grouped by owner. A module
// that plugs in its bodies (lib/commands/bodies.cpp) removes its names here;
// the list is empty when Korvale is complete.
const std::vector<std::string_view> kCommands = {
    // permissions
    // hardware
    // hotkeys
    // cursor
    // window
    // auth
    // prompts
    // clipboard
    // screenshot
    // local_llm
    "local_llm_cancel_download",
    "local_llm_delete_model",
    "local_llm_download_model",
    "local_llm_installed_models",
    "local_llm_models",
    "local_llm_status",
    // model_catalog
    // llm
    "llm_apply_transform",
    "llm_clear_api_key",
    "llm_has_api_key",
    "llm_list_models",
    "llm_set_api_key",
    "llm_test_connection",
    "llm_translate",
    "ollama_list_models",
    // model_memory
    // whisper
    "transcribe_last",
    // dictation
    // audio
    // recordings
    // board
    // board_mcp
    "board_activity",
    "board_client_consent",
    "board_client_decide",
    "board_mcp_clients",
    "board_mcp_ready",
    "board_mcp_reply",
    "board_mcp_rotate_token",
    "board_mcp_set_enabled",
    "board_mcp_status",
    // remote
    "remote_active_session",
    "remote_device_remove",
    "remote_device_update",
    "remote_devices_list",
    "remote_display_set_paused",
    "remote_session_end",
    "remote_sessions_clear",
    "remote_sessions_list",
    "remote_set_enabled",
    "remote_settings_apply",
    "remote_stop",
    // remote_media
    // video
    "video_record_pause",
    "video_record_resume",
    "video_record_start",
    "video_record_status",
    "video_record_stop",
    // tts
    "tts_cancel_download",
    "tts_delete_model",
    "tts_dismiss",
    "tts_download_model",
    "tts_installed_models",
    "tts_models",
    "tts_pause",
    "tts_preview_voice",
    "tts_replay",
    "tts_resume",
    "tts_speak",
    "tts_speak_selection",
    "tts_status",
    "tts_stop",
    "tts_synthesize_to_wav",
};

// Neighbour services the shell calls whose owners have not landed: each exists
// in its owner's module and does nothing observable until the owner fills it in.
const std::vector<std::string_view> kServices = {
    // model catalogue and local language model
    "local_llm::download::LocalLlmState::unload",
    // speech-to-text (the start-up preload's Parakeet and Nemotron branches)
    "parakeet::preload_model",
    "nemotron::preload_model",
    // language-model providers and transforms (to-do generation's model call)
    "llm::transform::apply_transform_dispatch",
    "llm::keys::load_api_key_pub",
    // dictation and audio capture
    "nemotron::stream::NemotronStreamSession::start (live capture)",
    "whisper::pipeline::dispatch_transcribe_offline (re-transcribing a recording)",
    "whisper::pipeline::transcribe_last_with (finishing a dictation)",
    "nemotron::stream::NemotronStreamState::take (a released dictation's live session)",
    "llm::transform::llm_translate (translating a recording)",
    // board store and agent server
    "board::mcp::server::init",
    // remote hosting and media
    "remote::host_app::spawn_startup",
    // text-to-speech
    "tts::types::TtsState::unload",
    "tts::speak_selection",
    "tts::session::stop_speaking (a dictation's start)",
};

}  // namespace

std::span<const std::string_view> services() { return kServices; }

std::string text(std::string_view what) {
  std::string out(what);
  out += " is not available yet";
  return out;
}

std::span<const std::string_view> commands() { return kCommands; }

bool listed(std::string_view command) {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

}  // namespace korvale_lib::not_available
