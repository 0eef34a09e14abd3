// The resident Whisper model and the speech-download fields.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modules/model_slot/model_slot.hpp"

namespace korvale::engines::whisper {
class Context;
}

namespace korvale::whisper::types {

// Managed state (one instance per application, registered empty at start-up).
struct WhisperState {
  // The resident whisper.cpp context (see model_slot.hpp).
  model_slot::ModelSlot<engines::whisper::Context> slot;
  // The cancel request of the running speech download (shared with it).
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // The speech model (Whisper file or bundle) being downloaded; at most one.
  std::mutex downloading_mu;
  std::optional<std::string> downloading;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  auto idle() const { return slot.idle(); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

}  // namespace korvale::whisper::types
