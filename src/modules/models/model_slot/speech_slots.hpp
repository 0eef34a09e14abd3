// The application's speech-model slots, reachable from any speech engine.
//
// At most one local speech model is resident: before an engine loads its
// model it empties the slots of the other engines. The engines cannot include
// each other (Whisper already reaches down into the Parakeet and Nemotron
// states), so each engine registers its own slot here, under its runtime
// name, when it loads a model; a loader then unloads every other registered
// slot without knowing its type. A slot that never loaded a model need not
// be registered: it holds nothing to unload.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::model_slot {

// Registers (or replaces) the unload of `engine`'s slot for this application.
void register_speech_slot(const fw::AppHandle& app, std::string_view engine,
                          std::function<void(const fw::AppHandle&)> unload);

// Registers the managed state `State` (anything with `unload()`) as `engine`'s slot.
template <class State>
void register_speech_state(const fw::AppHandle& app, std::string_view engine) {
  register_speech_slot(app, engine, [](const fw::AppHandle& a) {
    if (auto s = a.state<State>()) s->get().unload();
  });
}

// Unloads the slots of every registered engine but `engine`, one at a time.
void unload_other_speech_slots(const fw::AppHandle& app, std::string_view engine);

}  // namespace korvale::model_slot
