// Resident models: the memory report, the three unloads and the idle sweeper.
//
// The models live in their engines' managed states (WhisperState,
// ParakeetState, NemotronState, TtsState, LocalLlmState); this module only
// asks each for its resident id and idle time and tells it to unload, one
// state at a time (never two locks at once), so the report is no atomic
// snapshot of all five. Every call answers at once: the states' reads and
// unloads never wait for a load in progress (an unload during a load keeps
// that load's model from staying resident). The load and unload events and
// the preload-cancel flag are in modules/model_events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "modules/model_catalog/model_catalog.hpp"

namespace korvale::model_memory {

// One row of the report: runtime "whisper", "parakeet" or "nemotron" (after
// the state that holds the speech model), "tts" or "llm".
struct ResidentModel {
  std::string runtime;
  std::string id;
  std::string label;              // catalogue label, else the id
  std::uint64_t approx_bytes = 0;  // catalogue size, else 0
  Json to_json() const;
};

// The reply of `models_memory_state`.
struct MemoryState {
  std::optional<std::string> stt_model;
  bool tts_loaded = false;
  std::optional<std::string> llm_model;
  std::vector<ResidentModel> resident;  // speech, tts, llm (those resident)
  std::uint64_t total_bytes = 0;
  Json to_json() const;
};

// The label and size of `id` among `entries` (first exact match), else (id, 0).
std::pair<std::string, std::uint64_t> lookup(const std::vector<model_catalog::CatalogEntry>& entries,
                                             std::string_view id);

// Builds the report (reads the catalogue on every call). Never fails.
Result<MemoryState> models_memory_state(const fw::AppHandle& app);

// Drop one category and emit "model://unloaded" {category} whether or not
// anything was resident. Never fail. `stt_unload` also sets
// CANCEL_STT_PRELOAD, so a preload in its start pause gives up.
Result<void> stt_unload(const fw::AppHandle& app);
Result<void> tts_unload(const fw::AppHandle& app);
Result<void> llm_unload(const fw::AppHandle& app);

// The idle sweeper: every `interval` it reads `model_idle_unload_minutes`
// (20 when the settings can't be read; 0 switches it off) and drops each
// category whose idle time reached the limit, with one "model://unloaded"
// per category. Idle times are measured against `now` (the states keep
// steady-clock instants; a clock ahead of the steady clock makes them older).
struct SweeperOptions {
  std::chrono::milliseconds interval{30'000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// One pass of the sweeper.
void sweep_idle_models(const fw::AppHandle& app, const SweeperOptions& options = {});

// Starts the sweeper on the runtime's timers; it runs while the app lives.
void spawn_idle_sweeper(const fw::AppHandle& app, SweeperOptions options = {});

}  // namespace korvale::model_memory
