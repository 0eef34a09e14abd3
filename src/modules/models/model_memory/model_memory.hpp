// Resident models: the memory report, the three unloads, the idle sweeper,
// the load and unload events and the speech-model preload's cancel flag.
//
// The models live in their engines' managed states. Each engine registers a
// `ResidentEntry` (the program's setup does, for Whisper, Parakeet,
// Nemotron, text-to-speech and the local language model); this module only
// asks each entry for its resident id and idle time and tells it to unload,
// one entry at a time (never two locks at once), so the report is no atomic
// snapshot of all of them. Every call answers at once: the entries' reads and
// unloads never wait for a load in progress (an unload during a load keeps
// that load's model from staying resident).
//
// Events, to all windows (a failure to emit is ignored):
//   "model://load-start" {"runtime", "model"}  right before a model is read from disk
//   "model://load-done"  {"runtime", "model"}  once it is resident (never after a failed load)
//   "model://unloaded"   {"category"}          "stt", "tts" or "llm" was dropped
// `runtime` is "whisper", "parakeet", "nemotron", "tts" or "llm"; `model` the
// catalogue id.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"

namespace korvale::model_memory {

// -- resident models ------------------------------------------------------------------

// What an engine registers for the model it keeps resident. The readings and
// the unload answer at once; `idle_for` is the time since the model was last
// used (steady clock), none while nothing is resident.
struct ResidentEntry {
  std::string runtime;   // the report's: "whisper", "parakeet", "nemotron", "tts" or "llm"
  std::string category;  // what unloads it: "stt", "tts" or "llm"
  std::function<std::optional<std::string>(const fw::AppHandle&)> resident_id;
  std::function<std::optional<std::chrono::steady_clock::duration>(const fw::AppHandle&)> idle_for;
  std::function<void(const fw::AppHandle&)> unload;
};

// The entry of an engine whose model lives in the managed state `S`: its
// `resident_model()`, `idle()` and `unload()` where `S` has them; nothing
// resident while `S` is not managed.
template <class S>
ResidentEntry state_entry(std::string runtime, std::string category) {
  ResidentEntry e{std::move(runtime), std::move(category), {}, {}, {}};
  e.resident_id = [](const fw::AppHandle& app) -> std::optional<std::string> {
    auto s = app.state<S>();
    if (!s) return std::nullopt;
    if constexpr (requires(const S& st) { st.resident_model(); })
      return s->get().resident_model();
    else
      return std::nullopt;
  };
  e.idle_for = [](const fw::AppHandle& app) -> std::optional<std::chrono::steady_clock::duration> {
    auto s = app.state<S>();
    if (!s) return std::nullopt;
    if constexpr (requires(const S& st) { st.idle(); }) {
      if (auto idle = s->get().idle()) return std::chrono::duration_cast<std::chrono::steady_clock::duration>(*idle);
    }
    return std::nullopt;
  };
  e.unload = [](const fw::AppHandle& app) {
    if (auto s = app.state<S>()) s->get().unload();
  };
  return e;
}

// The registered entries, one set per app, in registration order: the
// report takes the first speech model resident, the unloads and the sweeper
// go through a category's entries in this order.
struct Services {
  std::vector<ResidentEntry> residents;
  static Services defaults() { return {}; }
};

// Adds an engine's entry (the program's setup, once per engine).
void register_resident(const fw::AppHandle& app, ResidentEntry entry);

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

// The resident ids the report is made of, one per state.
struct ResidentIds {
  std::optional<std::string> whisper, parakeet, nemotron, tts, llm;
};

// The report of these residents: the speech model is the first of the
// Whisper, Parakeet and Nemotron ids, looked up in `stt`; the engine in
// `tts`; the language model in `llm`.
MemoryState build_report(const ResidentIds& ids, const std::vector<model_catalog::CatalogEntry>& stt,
                         const std::vector<model_catalog::CatalogEntry>& tts,
                         const std::vector<model_catalog::CatalogEntry>& llm);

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

// -- load and unload events ------------------------------------------------------------

// The payload of "model://load-start" and "model://load-done".
struct LoadEvent {
  std::string runtime;
  std::string model;
  Json to_json() const;  // keys in the order "runtime", "model"
};

// The payload of "model://unloaded".
struct UnloadEvent {
  std::string category;
  Json to_json() const;
};

void load_start(const fw::AppHandle& app, std::string_view runtime, std::string_view model);
void load_done(const fw::AppHandle& app, std::string_view runtime, std::string_view model);
void unloaded(const fw::AppHandle& app, std::string_view category);

// The application's preload-cancel flag, false at start. `stt_unload` stores
// true; a speech-model preload takes it after its start pause with one
// exchange(false) and skips its load when it was set, so exactly one preload
// sees each setting. Each application has its own flag.
std::atomic<bool>& CANCEL_STT_PRELOAD(const fw::AppHandle& app);

// Takes the flag (exchange with false); answers whether it was set.
bool take_stt_preload_cancel(const fw::AppHandle& app);

// The start pause of a speech-model preload (10 s), so that loading the model
// does not compete with the start-up. Tests set their own wait; the preloads
// call `stt_preload_pause` (which runs the set wait, else sleeps 10 s, or the
// whole milliseconds up to 10,000 of KORVALE_STT_PRELOAD_PAUSE_MS, which tests
// of the program set).
void set_stt_preload_pause(const fw::AppHandle& app, std::function<void()> wait);
void stt_preload_pause(const fw::AppHandle& app);

}  // namespace korvale::model_memory
