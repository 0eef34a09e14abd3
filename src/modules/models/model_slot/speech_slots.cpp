#include "modules/models/model_slot/speech_slots.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace korvale::model_slot {

namespace {

// Per application (`state_or_default`), so each test's app starts empty.
struct SpeechSlots {
  std::mutex mu;
  std::vector<std::pair<std::string, std::function<void(const fw::AppHandle&)>>> unloads;
};

}  // namespace

void register_speech_slot(const fw::AppHandle& app, std::string_view engine,
                          std::function<void(const fw::AppHandle&)> unload) {
  auto& slots = app.state_or_default<SpeechSlots>();
  std::lock_guard lock(slots.mu);
  for (auto& [name, fn] : slots.unloads) {
    if (name == engine) {
      fn = std::move(unload);
      return;
    }
  }
  slots.unloads.emplace_back(std::string(engine), std::move(unload));
}

void unload_other_speech_slots(const fw::AppHandle& app, std::string_view engine) {
  auto& slots = app.state_or_default<SpeechSlots>();
  std::vector<std::function<void(const fw::AppHandle&)>> todo;
  {
    std::lock_guard lock(slots.mu);
    for (const auto& [name, fn] : slots.unloads)
      if (name != engine) todo.push_back(fn);
  }
  // Outside the registry's lock: an unload takes its slot's own lock.
  for (const auto& fn : todo) fn(app);
}

}  // namespace korvale::model_slot
