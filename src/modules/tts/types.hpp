// Text-to-speech's managed state (one instance per application, registered
// empty at start-up). Each field is guarded on its own; no lock covers the
// whole record.
//
// Download: `downloading` holds the id of the speech model being fetched, or
// is empty — one download at a time for all speech models; it is read and
// swapped under `download_mu`, never held during a transfer.
// `download_cancel` stops the running transfer (each download renews it; a
// stop wakes the transfer's waits at once).
//
// Engine cache: at most one loaded speech engine, in `engine` (a model slot:
// id, shared handle, last use). Loads hold the slot's load guard; the reads
// (`resident_model`, `is_loaded`, `idle`) and `unload` answer at once, also
// while a load runs. Each engine has its own mutex, held for a whole engine
// call, so one synthesis runs per engine at a time. An unload never frees an
// engine in use: a running synthesis keeps its handle until it finishes.
//
// Speaking sessions: `session_generation` counts the sessions begun (and the
// stops from dictation); a session is current while the counter still holds
// its number. `session_cancel` holds the current session's cancel flag,
// replaced by a fresh one for every session (swapped under `session_mu`).
//
// `cached_speech`: the last speech a speaking session rendered, for replay;
// emptied by `unload`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/sync.hpp"
#include "modules/models/model_slot/model_slot.hpp"
#include "engines/tts_engine/engine.hpp"

namespace korvale::tts::types {

// A loaded engine, used by one call at a time. `with` runs one engine call
// under the engine's mutex; the caller does everything else (events,
// playback) outside it.
class LockedEngine {
 public:
  explicit LockedEngine(tts_engine::engine::SupertonicEngine e) : engine_(std::move(e)) {}
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(engine_);
  }

 private:
  std::mutex mu_;
  tts_engine::engine::SupertonicEngine engine_;
};

using EngineSlot = model_slot::ModelSlot<LockedEngine>;

// The last rendered speech, replayed without synthesis.
struct CachedSpeech {
  std::string text;
  std::string voice;
  std::string badge;
  std::vector<float> samples;
  std::uint64_t duration_ms = 0;
  float speed = 1.0f;
  std::uint32_t sample_rate = 0;
};

struct TtsState {
  std::mutex download_mu;
  std::string downloading;
  std::shared_ptr<fw::StopCell> download_cancel = std::make_shared<fw::StopCell>();

  EngineSlot engine;
  // Test seam: how an engine is loaded from its graph folder (null: the real load).
  std::function<Result<tts_engine::engine::SupertonicEngine>(const std::filesystem::path&)> engine_loader;

  std::shared_ptr<std::atomic<std::uint64_t>> session_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex session_mu;
  std::shared_ptr<std::atomic<bool>> session_cancel = std::make_shared<std::atomic<bool>>(false);

  std::mutex cached_mu;
  std::optional<CachedSpeech> cached_speech;

  // The resident engine's model id.
  std::optional<std::string> resident_model() const { return engine.resident_model(); }
  bool is_loaded() const { return engine.resident_model().has_value(); }
  // Time since the engine was last handed out; none while nothing is resident.
  std::optional<std::chrono::steady_clock::duration> idle() const { return engine.idle(); }
  void touch() { engine.touch(); }
  // Drops the resident engine (a running synthesis keeps its own handle),
  // then the kept speech.
  void unload() {
    engine.unload();
    std::lock_guard lock(cached_mu);
    cached_speech.reset();
  }
};

}  // namespace korvale::tts::types
