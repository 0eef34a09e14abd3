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
    // model_catalog
    // llm
    // model_memory
    // whisper
    // dictation
    // audio
    // recordings
    // board
    // board_mcp
    // remote
    // remote_media
    // video
    // tts
    "tts_dismiss",
    "tts_pause",
    "tts_preview_voice",
    "tts_replay",
    "tts_resume",
    "tts_speak",
    "tts_speak_selection",
    "tts_stop",
};

// Neighbour services the shell calls whose owners have not landed: each exists
// in its owner's module and does nothing observable until the owner fills it in.
const std::vector<std::string_view> kServices = {
    // speech-to-text (the start-up preload's Parakeet and Nemotron branches)
    "parakeet::preload_model",
    // dictation and audio capture
    // speech-to-text (the engines the switch and the live stream call)
    "parakeet::inference::transcribe_timestamped (Parakeet transcription)",
    "nemotron::model::loaded_model (Nemotron transcription and live streams)",
    // remote hosting and media
    "remote::peer::Peer::new (the WebRTC peer)",
    "remote::captures (saved screenshots for the phone)",
    "remote::transcripts (transcripts for the phone)",
    "remote::mode (processing mode for the phone)",
    "remote::languages (dictation languages for the phone)",
    // text-to-speech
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
