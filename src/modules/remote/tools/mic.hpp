// Dictation from the phone's microphone.
//
// The phone streams its microphone as base64 chunks of mono, signed 16-bit
// little-endian samples at 16 kHz ("audio" messages), then ends the
// dictation ("audio_end") or abandons it ("audio_cancel"). The samples
// gather in one buffer of the application (at most 120 s, plus the chunk
// that crossed the limit). The first chunk of a dictation shows the desktop
// dictation overlay and, when the chosen speech model streams, starts a live
// recognition whose partial texts go to the phone. `finish` transcribes the
// whole buffer with the engine the settings choose, translates when asked,
// keeps the dictation in the recordings library and answers the text. It
// neither types nor copies the text on this machine.
//
// Messages to the phone ("dictation_stage", "transcript_partial", "notice",
// "transcripts") are queued with remote::session::push_latest_to_viewer, so a
// newer one replaces one of the same kind still waiting.
//
// The application comes from remote::host_app. While there is none a chunk
// is dropped, a discard does nothing and an end answers "app not ready".
//
// Thread-safety: the three entry points are called by the data channel's
// task one message at a time; they are safe to call from any thread. Locks:
// the buffer before the live stream's sender, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"
#include "modules/speech/nemotron/delta_sink.hpp"

namespace korvale::nemotron::stream {
class NemotronStreamSession;
}

namespace korvale::remote::mic {

inline constexpr std::uint32_t kRate = 16000;
inline constexpr std::size_t kMaxSamples = 1'920'000;  // 120 s
inline constexpr std::size_t kLevelWindow = 800;       // 50 ms per level event

// One "audio" chunk. A chunk that is not canonical standard base64 is
// ignored; an odd last byte is dropped. Never blocks on I/O.
void push(std::string_view b64);

// Ends the dictation and answers the final text (not trimmed). Blocks for
// the whole transcription: call it from a runtime worker. Errors:
// "app not ready", "no audio captured", or the transcription's own text.
Result<std::string> finish();

// Abandons the dictation: hides the overlay, drops a live session this
// dictation started and empties the buffer. Tells the phone nothing.
void discard();

// Samples the application's phone dictation holds now.
std::size_t buffered(const fw::AppHandle& app);

// The receiver of live partial texts: tells the phone "listening" when text
// first appears and every changed partial as "transcript_partial".
class RemoteSink final : public nemotron::stream::DeltaSink {
 public:
  RemoteSink() = default;
  // Tells the phone only while `current()` holds: a live session that goes
  // on after its dictation ended (its final text went out) says nothing.
  explicit RemoteSink(std::function<bool()> current) : current_(std::move(current)) {}
  void apply(const std::string& text) override;

 private:
  std::function<bool()> current_;
  std::string last_;
};

// What a phone dictation reaches of its neighbours, one set per app. The
// defaults are the real services; tests replace members with
// `fw::ScopedServices`.
struct Services {
  // Shows / hides the desktop dictation overlay (outcome ignored).
  std::function<void(const fw::AppHandle&)> show_overlay;
  std::function<void(const fw::AppHandle&)> hide_overlay;
  // Starts a live recognition of 16 kHz input.
  std::function<Result<std::shared_ptr<nemotron::stream::NemotronStreamSession>>(
      const fw::AppHandle&, const std::string& model_id, const std::string& locale,
      std::shared_ptr<nemotron::stream::DeltaSink> sink)>
      start_stream;
  // Transcribes 16 kHz samples with the engine the settings choose (taking
  // the result of a closed live session in the stream slot when the model
  // streams); answers the text.
  std::function<Result<std::string>(const fw::AppHandle&, std::vector<float> samples,
                                    std::optional<std::string> language)>
      transcribe;
  // The text to use and, only when it translated, the target language.
  std::function<std::pair<std::string, std::optional<std::string>>(const fw::AppHandle&, const std::string&)>
      translate;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}


}  // namespace korvale::remote::mic
