// The resident local language model and its download.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/sync.hpp"
#include "framework/app.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "modules/models/model_slot/model_slot.hpp"
#include "engines/engine_side.hpp"
#include "util/result.hpp"

namespace korvale::engines::llama {
inline namespace KORVALE_ENGINE_SIDE {
class Model;
}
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
  std::shared_ptr<fw::StopCell> cancel = std::make_shared<fw::StopCell>();

  std::mutex mu;  // guards `downloading`
  std::optional<std::string> downloading;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  std::optional<std::chrono::steady_clock::duration> idle() const { return slot.idle(); }
  // A reference to the resident model when it is `id`.
  std::shared_ptr<Model> cached(const std::string& id) const { return slot.resident(id); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

// The reply of `local_llm_status`: a partial file's bytes go to
// `download_progress` while it downloads, else to `partial_bytes`.
using DownloadProgressSnapshot = downloader::DownloadProgressSnapshot;
using LocalLlmStatus = downloader::ModelStatus;

// The ids of the language models whose files are in the models folder, in
// the folder's order (none when there is no folder). Errors: "app_data_dir: {}",
// "read_dir: {}", "next_entry: {}".
Result<std::vector<std::string>> local_llm_installed_models(const fw::AppHandle& app);
// The enabled language-model entries, and disabled ones that are installed.
Result<Json> local_llm_models(const fw::AppHandle& app);
// One download at a time through the shared downloader ("local-llm" events).
// Errors: "unknown model: {}", "dlerr:busy:already in progress", "app_data_dir:
// {}", the downloader's "dlerr:" texts. An installed model answers at once.
Result<void> local_llm_download_model(const fw::AppHandle& app, LocalLlmState& state, std::string model_id);
// Asks the running download (if any) to stop; its partial file stays.
Result<void> local_llm_cancel_download(LocalLlmState& state);
// Unloads the model if resident, removes its file and partial file, and
// emits "local-llm://changed". Errors: "unknown model: {}", "app_data_dir:
// {}", "delete model {path}: {error}".
Result<void> local_llm_delete_model(const fw::AppHandle& app, LocalLlmState& state, std::string model_id);
// Errors: "unknown model: {}", "app_data_dir: {}".
Result<Json> local_llm_status(const fw::AppHandle& app, LocalLlmState& state, std::string model_id);

}  // namespace korvale::local_llm::download
