// The recordings commands: list, delete, favourite, read audio, open the
// folder, clear all, re-transcribe and translate.
//
// Each command finds the recordings folder itself, every time, from the
// content root; a refused id answers "invalid id" before anything is touched.
// Speech-to-text, translation and the folder opener are reached through
// `Services`, one set per app (see framework/services.hpp). Re-transcription
// has no default: the wiring puts the engine switch there at start-up
// (lib/commands/wire_whisper_pipeline.cpp) and refuses to start without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/services.hpp"
#include "modules/speech/whisper/types.hpp"
#include "util/result.hpp"

namespace korvale::recordings::commands {

struct Services {
  // Transcribes mono samples at their rate with the engine the settings
  // choose; answers the joined text. Errors include "no audio capture" and
  // "sample rate unknown". No default.
  std::function<Result<std::string>(const fw::AppHandle&, std::vector<float> samples, uint32_t rate,
                                    std::optional<std::string> language)>
      transcribe_offline;
  // The label stored as a recording's engine ("cloud", "parakeet", "nemotron", "local").
  std::function<std::string(const fw::AppHandle&)> current_engine_label;
  // Translates `text` from `source` (a code or "auto") into `target`.
  std::function<Result<std::string>(const fw::AppHandle&, const std::string& text, const std::string& source,
                                    const std::string& target)>
      translate;
  // Opens a folder for the user; answers the system's reason when the opener
  // could not run (its exit status is not looked at).
  std::function<Result<void>(const std::string& path)> open_folder;

  static Services defaults();
};

Result<Json> recordings_list(const fw::AppHandle& app);
Result<void> recordings_delete(const fw::AppHandle& app, std::string id);
Result<void> recordings_set_favorite(const fw::AppHandle& app, std::string id, bool favorite);
// The recording's WAV exactly as stored. Errors: "invalid id", "recording not
// found", "read audio: {}" ("read audio: invalid file name" for an index entry
// whose audio file is not one plain file name).
Result<fw::Bytes> recordings_read_audio(const fw::AppHandle& app, std::string id);
Result<void> recordings_open_folder(const fw::AppHandle& app);
Result<void> recordings_clear_all(const fw::AppHandle& app);
Result<std::string> recordings_retranscribe(const fw::AppHandle& app, std::string id);
Result<std::string> recordings_translate(const fw::AppHandle& app, std::string id, std::string target_lang);

}  // namespace korvale::recordings::commands
