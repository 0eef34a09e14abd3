// Speech playback: mono float samples streamed to the default output device
// while later ones are still being produced.
//
// A producer opens a stream with `playback_begin`, appends with
// `playback_push` (resampled to the device rate) and ends with
// `playback_finish`; `play` does all three for a finished buffer. Each stream
// has a thread (owned by the state, joined when a newer stream begins, when
// playback shuts down or when the state's last copy goes) that owns the
// device stream until the buffer has drained, a newer stream began
// (`generation` moved on) or stop is requested; it waits for any of them
// without polling. The program shuts playback down when its run ends
// (`end_with_run`), so no stream thread outlives the run. The device's
// callback drains the shared buffer through `fill_output`. To stop whatever
// plays, call `stop` (and clear `playing` for an at-once answer).
//
// Log lines: "[korvale tts] no output device available",
// "[korvale tts] default_output_config: {}", "[korvale tts] output stream: {}",
// "[korvale tts] playback: {}" ("unsupported output format: {}",
// "build_output_stream: {}", "stream.play: {}", "thread: {}").
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace korvale::fw {
class AppHandle;
}  // namespace korvale::fw

namespace korvale::audio::playback {

struct StreamBuf {
  std::vector<float> samples;  // mono, at `rate`
  size_t pos = 0;              // next sample to play; only the output callback advances it
  uint32_t rate = 0;           // the device's rate (0 before the first stream)
  bool finished = false;
  bool paused = false;
};

struct SharedBuf {
  std::mutex mu;
  StreamBuf buf;
  // Notified (after `mu` was taken) when the buffer drains or `generation` moves.
  std::condition_variable_any changed;
};

// Managed state (one per application, created empty).
struct PlaybackState {
  std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<SharedBuf> buf = std::make_shared<SharedBuf>();
  std::shared_ptr<std::atomic<bool>> playing = std::make_shared<std::atomic<bool>>(false);
  // The producers' turn: a speaking session holds it while it checks that it
  // still owns the playback (its cancel flag is clear) and begins or feeds
  // its stream, and whoever supersedes a session holds it while it sets the
  // old session's flag and stops the audio. So a superseded producer never
  // begins a stream over the newer one. Never held while waiting for the
  // engine or the device.
  std::shared_ptr<std::mutex> producer_mu = std::make_shared<std::mutex>();

  // Test seam: how the stream's thread is started (null: `stream_thread`).
  std::function<Result<void>(std::function<void()>)> start_thread;

  // The latest stream's thread, shared by copies; a newer one replaces (and
  // joins) it, and it is stopped and joined at shut-down or when the last
  // copy goes. Once `shut` is set no stream starts a thread.
  struct StreamThread {
    std::mutex mu;
    std::jthread thread;
    bool shut = false;
  };
  std::shared_ptr<StreamThread> stream_thread = std::make_shared<StreamThread>();
};

// Starts a new stream (any older one stops) and answers its generation, the
// token its producer feeds it with.
uint64_t playback_begin(PlaybackState& state, uint32_t source_rate);
// Appends to the current stream, whichever it is.
void playback_push(PlaybackState& state, std::vector<float> samples, uint32_t source_rate);
void playback_finish(PlaybackState& state);
// The same for the stream of generation `stream` only: nothing happens (and
// false is answered) once a newer stream began or the playback was stopped,
// so a producer never feeds or ends a stream that is not its own.
bool playback_push_to(PlaybackState& state, uint64_t stream, std::vector<float> samples, uint32_t source_rate);
bool playback_finish_to(PlaybackState& state, uint64_t stream);
void play(PlaybackState& state, std::vector<float> samples, uint32_t source_rate);
void set_paused(PlaybackState& state, bool paused);

// Stops the current stream: its thread wakes and closes the device.
void stop(PlaybackState& state);

// Ends playback for good: the current stream's thread is stopped and joined
// before this returns, and a stream begun later starts no thread (it logs
// "[korvale tts] playback: thread: playback has shut down" and leaves
// `playing` clear). Idempotent.
void shut_down(PlaybackState& state);
// Shuts the app's playback state down when the app's run ends (nothing
// without the state).
void end_with_run(const fw::AppHandle& app);

// Milliseconds actually played (pos × 1000 ÷ rate; 0 before the first stream).
uint64_t elapsed_ms(PlaybackState& state);

// Peak levels of `bins` slices ahead of the play position, about 1/16 s in
// all (NaN ignored, 0 past the end).
std::vector<float> wave_window(PlaybackState& state, size_t bins);

// The output callback's body: one mono sample per frame of `channels` slots
// (silence while paused or while the producer is behind); sets `drained` once
// a finished buffer has been played to its end.
void fill_output(std::span<float> out, size_t channels, SharedBuf& buf, std::atomic<bool>& drained);

// 16-bit device values of a float sample.
int16_t to_i16(float v);
uint16_t to_u16(float v);

// Registers the "speaker" platform input (the test speaker).
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::audio::playback
