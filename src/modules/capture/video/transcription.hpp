// The sound track of a video as text with word times: ffmpeg decodes it
// (audio_extract), the speech-to-text seam transcribes it, and the result is
// stored as transcript.txt and transcript.json in the video folder.
//
// The speech engine is reached through `Speech`, a per-app cell: the engine
// switch's offline entry unless a test puts another there.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "modules/capture/video/types.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::video::transcription {

// Transcribes mono samples at `rate` (language hint optional); its error
// text is shown to the user as is.
using TranscribeFn = std::function<Result<types::TranscribeOutput>(
    const fw::AppHandle&, whisper::types::WhisperState&, std::vector<float> samples, uint32_t rate,
    std::optional<std::string> language)>;

// What transcribing a video reaches, one set per app (see
// framework/services.hpp).
struct Services {
  // The engine switch, always decoding (a live session is dropped first).
  TranscribeFn transcribe;

  static Services defaults();
};

// Transcribes the video's source again and replaces both transcript files
// (transcript.json removed when no segment came back). Events: progress
// "extract_audio", "transcribe", then "video://transcribed" with the id.
// Errors: the folder's, "source video missing — was the recording deleted?",
// the extraction's, the engine's, "write transcript: {}",
// "write transcript.json: {}".
Result<std::string> transcribe_video(const fw::AppHandle& app, whisper::types::WhisperState& whisper,
                                     std::string_view prompt_id, std::string_view video_id);

// Nothing when the video has transcript.txt; otherwise `transcribe_video`,
// whose failure is only logged ("[korvale video] transcription skipped for
// {id}: {error}").
void transcribe_best_effort(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id);

// video_transcribe: {text, path} for a video of the active prompt.
Result<Json> video_transcribe(const fw::AppHandle& app, whisper::types::WhisperState& whisper, std::string id);

}  // namespace korvale::video::transcription
