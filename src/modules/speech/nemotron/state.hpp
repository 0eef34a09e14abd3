// The resident Nemotron model, and the folder the speech bundles live in.
#pragma once

#include <filesystem>

#include "framework/app.hpp"
#include "modules/models/model_slot/model_slot.hpp"

namespace korvale::nemotron::model {
class NemotronModel;  // defined by the Nemotron engine
}

namespace korvale::nemotron::state {

// Managed state (one instance per application, registered empty at start-up).
struct NemotronState {
  model_slot::ModelSlot<model::NemotronModel> slot;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  auto idle() const { return slot.idle(); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

// "<application-data folder>/models"; "app_data_dir: {}" when unresolvable.
Result<std::filesystem::path> models_dir(const fw::AppHandle& app);

}  // namespace korvale::nemotron::state
