// The resident local language model and its download.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modules/model_slot/model_slot.hpp"

namespace korvale::engines::llama {
class Model;
}

namespace korvale::local_llm::download {

// Managed state (one instance per application, registered empty at start-up).
// `slot` holds the resident model (touched on use; emptied by the idle
// sweeper, `llm_unload`, a delete of that model and the exit sequence); a
// running generation holds its own reference, so an unload never frees a
// model in use. `downloading` names the one download in progress; `cancel`
// is read by it before every piece and during waits.
struct LocalLlmState {
  using Model = engines::llama::Model;

  model_slot::ModelSlot<Model> slot;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  std::mutex mu;  // guards `downloading`
  std::optional<std::string> downloading;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  std::optional<std::chrono::steady_clock::duration> idle() const { return slot.idle(); }
  // A reference to the resident model when it is `id`.
  std::shared_ptr<Model> cached(const std::string& id) const { return slot.resident(id); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

}  // namespace korvale::local_llm::download
