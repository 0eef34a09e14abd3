// Text-to-speech's managed state (one instance per application, registered
// empty at start-up).
//
// Download fields: `downloading` holds the id of the speech model being
// fetched, or is empty — one download at a time for all speech models; it is
// read and swapped under `download_mu`, never held during a transfer.
// `download_cancel` is shared with the running transfer (written with release
// ordering, read between body pieces and during waits).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace korvale::tts::types {

struct TtsState {
  std::mutex mu;

  std::mutex download_mu;
  std::string downloading;
  std::shared_ptr<std::atomic<bool>> download_cancel = std::make_shared<std::atomic<bool>>(false);

  // Drops the resident model, if any. Nothing is resident until the engine
  // cache lands.
  void unload() {}
};

}  // namespace korvale::tts::types
