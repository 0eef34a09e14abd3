// Live recognition with the streaming model while audio is still captured.
//
// A session owns one worker (a blocking-pool task). Capture code pushes mono blocks at the
// device rate through `sender()` clones (an unbounded channel that closes
// with its last sender); the worker turns them into 16 kHz, feeds the model
// 8,960 samples (0.56 s) at a time, emits "recorder://partial" {text} after
// every feed, hands the whole transcript to its `DeltaSink` and keeps word
// times. Once every sender is gone it feeds what is left, flushes the model
// with three feeds of silence and ends with (text, words); `finish` waits for
// that.
//
// A session dropped without `finish` (replaced by `put`, emptied by `clear`,
// or let go by whoever took it) is cancelled: its channel closes, its worker
// stops before its next feed, and from the moment the drop returns it emits
// no partial and never calls its sink again.
//
// `NemotronStreamState` (managed, one per app) holds at most one session, so
// the transcription can take its result instead of decoding the capture
// again. `finish`, `finish_or_decode` and `decode_timed` block: call them on
// the blocking pool (the last two put their own work there).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/app.hpp"
#include "framework/sync.hpp"
#include "modules/speech/nemotron/delta_sink.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::nemotron::stream {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kFeedSamples = 8960;  // 0.56 s, one model chunk
inline constexpr float kFeedSeconds = 0.56f;
inline constexpr int kSilenceFeeds = 3;

using Word = whisper::types::Word;
using Transcript = std::pair<std::string, std::vector<Word>>;

// What live recognition needs of the resident streaming model. Every use
// goes through `lock()`, which holds the model's lock for a sequence of calls
// (one feed plus its transcript, one reset, one whole decode), never across
// a load.
class StreamModel {
 public:
  class Locked {
   public:
    virtual ~Locked() = default;
    virtual void reset() = 0;
    // Fails for a tag the model does not know (callers ignore that).
    virtual Result<void> set_target_lang(const std::string& locale) = 0;
    // One chunk of 16 kHz samples. Error: "nemotron chunk: {}".
    virtual Result<void> feed_chunk(std::span<const float> samples) = 0;
    virtual std::string get_transcript() = 0;
    // Resets, then decodes the whole 16 kHz buffer. Error: "nemotron decode: {}".
    virtual Result<std::string> decode_full(std::span<const float> samples) = 0;
  };
  virtual ~StreamModel() = default;
  virtual std::unique_ptr<Locked> lock() = 0;
};

// Where models come from: the resident model `model_id` (loaded, with load
// events when `announce`, after emptying the other speech slots).
using ModelSource = std::function<Result<std::shared_ptr<StreamModel>>(
    const fw::AppHandle&, const std::string& model_id, const std::string& locale, bool announce)>;

// Sets the app's model source (tests: stand-ins). Without one the resident
// Nemotron model is used (`nemotron::model::loaded_model`).
void set_model_source(const fw::AppHandle& app, ModelSource source);
Result<std::shared_ptr<StreamModel>> loaded_model(const fw::AppHandle& app, const std::string& model_id,
                                                  const std::string& locale, bool announce);

// The payload of "recorder://partial".
struct PartialEvent {
  std::string text;
  Json to_json() const;
};

// Linear-interpolating rate conversion across blocks (ratio = input samples
// per output sample; a ratio within 1e-9 of 1 passes blocks through).
struct Resampler {
  bool has_last = false;
  float last = 0;
  double ratio = 1;
  double pos = 0;  // of the next output, from the start of the next block

  explicit Resampler(double ratio_) : ratio(ratio_) {}
  std::vector<float> process(std::span<const float> block);
};

// Word times built from growing transcripts: a word position keeps the times
// it was first given; words new in a feed share its window evenly.
struct WordTimeline {
  std::vector<Word> words;
  std::vector<std::pair<float, float>> times;  // one per position ever given; never shrinks

  void absorb(const std::string& transcript, float window_start, float window_end);
};

// One feed: `feed_chunk` and the transcript under the model's lock, then
// "recorder://partial" {text}. Answers the transcript.
Result<std::string> feed_and_emit(const fw::AppHandle& app, StreamModel& model, std::span<const float> samples_16k);

class NemotronStreamSession {
 public:
  using Block = std::vector<float>;

  // Starts the worker as a task of the application's blocking pool
  // (device_rate > 0).
  static Result<std::shared_ptr<NemotronStreamSession>> start(const fw::AppHandle& app, std::uint32_t device_rate,
                                                              std::string model_id, std::string locale,
                                                              std::shared_ptr<DeltaSink> sink);
  ~NemotronStreamSession();
  NemotronStreamSession(const NemotronStreamSession&) = delete;
  NemotronStreamSession& operator=(const NemotronStreamSession&) = delete;

  // Another sender of the session's channel; none after `finish`.
  std::optional<fw::Sender<Block>> sender() const;
  // Waits for the worker (once every sender clone is gone) and answers its
  // result. Errors: the worker's, "nemotron stream already finished",
  // "nemotron worker panicked".
  Result<Transcript> finish();

  struct Worker;  // the worker's shared part (internal)

 private:
  NemotronStreamSession() = default;
  void cancel();

  mutable std::mutex mu_;
  std::optional<fw::Sender<Block>> tx_;
  std::shared_ptr<Worker> worker_;
  std::optional<fw::JoinHandle<std::monostate>> job_;  // until `finish` takes it
  bool finished_ = false;
};

// Managed state: the one live session. Sessions it lets go are dropped
// (cancelled) after its lock is released.
class NemotronStreamState {
 public:
  void put(std::shared_ptr<NemotronStreamSession> session);
  bool busy() const;
  std::shared_ptr<NemotronStreamSession> take();
  void clear();
  // Empties the slot only while it still holds `session` (a caller removing
  // the session it put there, never one put by someone else since). Answers
  // whether it did.
  bool clear_if(const std::shared_ptr<NemotronStreamSession>& session);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<NemotronStreamSession> session_;
};

// Runs `fn` on the blocking pool and waits for its answer. "join: {}" when
// the job threw or was dropped.
template <class T>
Result<T> run_blocking(const fw::AppHandle& app, std::function<Result<T>()> fn) {
  auto handle = app.runtime().spawn_blocking([fn = std::move(fn)]() -> Result<T> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(fmt::format("join: {}", e.what()));
    } catch (...) {
      return fail("join: the job failed");
    }
  });
  auto r = handle.join();
  if (!r) return fail("join: the job was dropped");
  return std::move(*r);
}

// The live session's result when the slot holds one (the samples unused),
// else a decode of the buffer (text only, no words; the model's language
// prompt is left as it is). Errors: the session's, those of the resampling
// and the model, "join: {}".
Result<Transcript> finish_or_decode(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                                    const std::string& locale, std::uint32_t sample_rate);

// `finish` of a taken session on the blocking pool ("join: {}").
Result<Transcript> finish_on_pool(const fw::AppHandle& app, std::shared_ptr<NemotronStreamSession> session);

// A whole buffer decoded feed by feed with word times (no events, no sink).
// Errors: the resampling's, the model's, "nemotron chunk: {}", "join: {}".
Result<Transcript> decode_timed(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                                std::uint32_t sample_rate, const std::string& locale);

}  // namespace korvale::nemotron::stream
