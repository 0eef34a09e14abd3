// Microphone capture.
//
// `AudioState` (one per application, a managed state) holds the running
// capture's stop handle and the captured samples. A capture runs as a task
// of the blocking pool: it opens one input device (the platform's audio input) in the
// device's default configuration, turns every delivered block into mono
// 32-bit float samples at the device's own rate, appends them to the buffer,
// emits the block's level as "recorder://level", and, when the dictation uses
// the live streaming model, also sends each block to the live recognition
// (which may type the partial text as it grows). Stopping signals the task,
// waits for it and reports how much was captured; the samples stay until the next capture
// begins, so transcription can read them.
//
// Events: "recorder://level" {"rms", "peak"} per block; "recorder://active-
// device" with the device's name (or null) when a capture opens its device,
// null when it ends; "recorder://error" with the text when a capture
// fails after its start was accepted.
//
// Locks: each field has its own mutex; a begin holds the stop handle's while
// it claims the capture and empties the samples (stop handle, then samples);
// a stop takes samples, then the rate. No neighbour is called under any of
// them. The audio callback holds only the samples' lock, for one append.
// Thread-safe throughout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/devices/keystroke/sink.hpp"
#include "modules/speech/nemotron/delta_sink.hpp"
#include "modules/account/settings/types.hpp"

namespace korvale::audio::recording {

// The answer of every stop: {"sample_count", "sample_rate", "duration_ms"}.
struct RecordingResult {
  uint64_t sample_count = 0;
  uint32_t sample_rate = 0;
  uint64_t duration_ms = 0;  // sample_count × 1000 ÷ sample_rate, 0 at rate 0
  Json to_json() const;
  bool operator==(const RecordingResult&) const = default;
};

// How a recording is streamed to the live recognition; absent when it is not.
struct StreamPlan {
  std::string model_id;
  std::string locale;
  bool type_mode = false;  // partial text is typed into the focused application
  // The caller's live-typing record of this capture (with type_mode): the
  // sink counts its characters there and registers itself with it.
  std::shared_ptr<keystroke::LiveTyping> live;
};

// What the caller of a recording asks of its live stream and its start cue
// (a dictation; other callers ask nothing).
struct LiveRequest {
  // Partial transcripts of this capture are typed into the focused application.
  bool type_mode = false;
  // Where that typing is counted (with type_mode; see StreamPlan::live).
  std::shared_ptr<keystroke::LiveTyping> live;
  // The caller plays its own start cue.
  bool quiet_start = false;
};

// A screenshot taken during a recording: its number and the seconds into it.
struct SnapMark {
  uint32_t number = 0;
  float seconds = 0;
  bool operator==(const SnapMark&) const = default;
};

// The marks of the app's recording, kept until taken. A begin of a recording
// empties them. Thread-safe (a short-held lock under which nothing is called).
// Appends one mark.
void note_snap(const fw::AppHandle& app, uint32_t number, float seconds);
// Every pending mark in the order noted; leaves the list empty.
std::vector<SnapMark> take_snaps(const fw::AppHandle& app);

// One speech-to-text entry of the model catalogue, as far as capture needs it.
struct SttModel {
  std::string id;
  std::string runtime;  // "speechpack" is the streaming runtime
};

// Sends one mono block to the live recognition (a failed send is ignored).
using LiveSender = std::function<void(std::vector<float>)>;

// The neighbours a capture calls, one set per app (see
// framework/services.hpp). Each member defaults to the real service.
struct Services {
  // Whether the user allowed the microphone.
  std::function<bool()> microphone_authorized;
  // The settings as stored (their load error when they cannot be read).
  std::function<Result<settings::KorvaleSettings>(const fw::AppHandle&)> load_settings;
  // The signed-in session's token; none when signed out.
  std::function<std::optional<std::string>(const fw::AppHandle&)> access_token;
  // Succeeds when a local speech model is usable for these settings.
  std::function<Result<void>(const fw::AppHandle&, const settings::KorvaleSettings&)> require_installed_stt;
  // The catalogue's speech-to-text entries in their sort order.
  std::function<std::vector<SttModel>(const fw::AppHandle&)> stt_models;
  // A dictation language code to the live recogniser's locale tag.
  std::function<std::string(std::string_view)> locale_for;
  // Empties the live-stream slot (its session is abandoned).
  std::function<void(const fw::AppHandle&)> clear_live_stream;
  // Starts a live session at the device rate, puts it into the live-stream
  // slot and answers its sample sender.
  std::function<Result<LiveSender>(const fw::AppHandle&, uint32_t rate, const std::string& model_id,
                                   const std::string& locale, std::shared_ptr<nemotron::stream::DeltaSink> sink)>
      start_live_session;
  // Plays a cue sound (see `cue::play`) without waiting for it.
  std::function<void(const fw::AppHandle&, uint8_t kind)> play_cue;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }

// The shared fields of the capture state. The capture thread and the audio
// callback hold their own reference, so the fields outlive any command.
struct CaptureCore {
  std::mutex stop_mu;
  std::optional<fw::Sender<std::monostate>> stop_tx;  // present: a capture runs
  // The end of the latest capture's task (under stop_mu); present from the
  // moment a begin claims the capture, before its task is started.
  std::optional<fw::JoinHandle<std::monostate>> capture_job;
  std::mutex samples_mu;
  std::vector<float> samples;  // mono, at sample_rate
  std::mutex rate_mu;
  uint32_t sample_rate = 0;
  std::mutex device_mu;
  std::optional<std::string> active_device;
  std::atomic<uint64_t> start_serial{0};
  std::atomic<bool> for_recording{false};
};

// Managed state (one instance per application).
class AudioState {
 public:
  AudioState();

  // A copy of the samples and the rate of the current or last capture.
  std::pair<std::vector<float>, uint32_t> snapshot_samples() const;

  // Seconds captured so far by the running recording: absent when no capture
  // runs or the running one is a microphone test; 0 when the rate is 0.
  std::optional<float> recording_position_s() const;

  // The device the running capture uses (absent when idle or unnamed).
  std::optional<std::string> active_device() const;

  const std::shared_ptr<CaptureCore>& core() const { return core_; }

 private:
  std::shared_ptr<CaptureCore> core_;
};

// Starts a recording: microphone permission ("mic permission denied"), then
// the model's readiness (the settings' load error; in cloud mode a session,
// else "Sign in to use cloud transcription. Open Settings → Account."; in
// local mode an installed model, else its message), then `begin_capture`.
// Plays the start cue unless the request is quiet (a dictation plays its own).
Result<void> start_recording(const fw::AppHandle& app, AudioState& state, const LiveRequest& request = {});

// Begins a capture without the permission and model checks; `for_recording`
// false is the microphone test (no stream plan, no position). Errors:
// "already recording" (the running capture and its live stream are left
// alone).
// Device and stream failures arrive later as "recorder://error".
Result<void> begin_capture(const fw::AppHandle& app, AudioState& state, bool for_recording,
                          const LiveRequest& request = {});

// Stops the running capture (if any), plays the stop cue when one is owed,
// waits until the capture has closed its device and reports the buffer (of
// the last capture when none ran).
Result<RecordingResult> stop_recording(const fw::AppHandle& app, AudioState& state);

// The stream plan of a recording under these settings (none in cloud mode, or
// unless the selected model runs on the streaming runtime); it types live as
// the request asks.
std::optional<StreamPlan> stream_plan_for(const fw::AppHandle& app, const settings::KorvaleSettings& settings,
                                          const Services& services, const LiveRequest& request = {});

// rms (square root of the mean square) and peak (largest magnitude); 0 and 0
// for an empty block.
std::pair<float, float> level(std::span<const float> mono);

// Computes a block's level and emits "recorder://level".
void emit_level(const fw::AppHandle& app, std::span<const float> mono);

// Interleaved samples of one block converted to floats: I16 s/32767, U16
// (u/65535)×2−1, F32 as is. A trailing partial sample is dropped.
enum class BlockFormat { I16, U16, F32 };
std::vector<float> convert_block(const void* data, size_t bytes, BlockFormat format);

// Mono from interleaved: the mean of each run of `channels` samples (a shorter
// last run over its own length); one channel is copied unchanged.
std::vector<float> to_mono(std::span<const float> block, uint16_t channels);

// The per-block work of the audio callback: mono, a copy to the live sender,
// the append under the samples' lock, the level event (skipped when the app
// has gone).
void push_samples(std::span<const float> block, uint16_t channels, CaptureCore& core, const fw::WeakAppHandle& app,
                  const LiveSender& live);

}  // namespace korvale::audio::recording
