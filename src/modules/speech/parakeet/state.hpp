// The resident Parakeet recognizer.
#pragma once

#include "modules/models/model_slot/model_slot.hpp"

namespace korvale::parakeet::model {
struct OfflineModel;  // defined by the Parakeet engine
}

namespace korvale::parakeet::state {

// Managed state (one instance per application, registered empty at start-up).
struct ParakeetState {
  model_slot::ModelSlot<model::OfflineModel> slot;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  auto idle() const { return slot.idle(); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

}  // namespace korvale::parakeet::state
