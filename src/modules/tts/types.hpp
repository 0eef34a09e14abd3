// The loaded text-to-speech engine and its sessions.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace korvale::tts::types {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct TtsState {
  std::mutex mu;

  // The id of the loaded engine's model; none until the engine lands.
  std::optional<std::string> resident_model() const { return std::nullopt; }
  // Time since the engine's last use; none until the engine lands.
  std::optional<std::chrono::steady_clock::duration> idle() const { return std::nullopt; }
  // Drops the resident model, if any. Nothing is resident until its engine lands.
  void unload() {}
};

}  // namespace korvale::tts::types
