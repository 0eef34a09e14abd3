// Model load and unload events, and the flag by which an explicit speech-model
// unload cancels a pending speech-model preload.
//
// These belong to the model memory (namespace `model_memory`) but live in a
// module of their own: every engine (Whisper, Parakeet, Nemotron, the local
// language model, text-to-speech) sends load events, while the memory report
// and the idle sweeper in modules/model_memory read every engine's state; one
// module holding both would make each engine and the memory include each other.
//
// Events, to all windows (a failure to emit is ignored):
//   "model://load-start" {"runtime", "model"}  right before a model is read from disk
//   "model://load-done"  {"runtime", "model"}  once it is resident (never after a failed load)
//   "model://unloaded"   {"category"}          "stt", "tts" or "llm" was dropped
// `runtime` is "whisper", "parakeet", "nemotron", "tts" or "llm"; `model` the
// catalogue id.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::model_memory {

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
