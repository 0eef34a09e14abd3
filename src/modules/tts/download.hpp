// Speech-model download, status and delete: the model's 17 files fetched one
// after another from the model hub (the downloader's hub address +
// "/Supertone/supertonic-3/resolve/main/" + file, whatever `url` the
// catalogue holds) through the shared downloader under the kind word "tts",
// with resume, retry and cancel. Files already present are skipped by name:
// the catalogue carries no per-file size or hash to check them against.
//
// Events: "tts://download/progress" {model, received, total 417333248} with
// the bytes of the whole model, "tts://download/retrying", "/offline",
// "/done", "/canceled" and "tts://changed" (the model id).
//
// The bodies block on file and network work; call them from runtime workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "modules/tts/catalog.hpp"
#include "modules/tts/types.hpp"

namespace korvale::tts::download {

// Reply of `tts_status`: the progress counts the bytes on disk against the
// model total; `partial_bytes` when not installed, not downloading, above 0.
using DownloadProgressSnapshot = downloader::DownloadProgressSnapshot;
using TtsStatus = downloader::ModelStatus;

// The hub address of one model file.
std::string file_url(std::string_view file);

// Fetches the files of `entry` that are missing into `folder`, in order.
downloader::DownloadResult<void> download_supertonic(const fw::AppHandle& app, types::TtsState& state,
                                                     const catalog::CatalogEntry& entry,
                                                     const std::filesystem::path& folder);

// Command bodies. Unknown ids: "unknown model: {id}".
Result<TtsStatus> tts_status(const fw::AppHandle& app, types::TtsState& state, std::string model_id);
// Null once the model is installed; "dlerr:busy:already in progress" while
// any speech download runs; "dlerr:{kind}:{message}" when the transfer fails.
Result<void> tts_download_model(const fw::AppHandle& app, types::TtsState& state, std::string model_id);
Result<void> tts_cancel_download(types::TtsState& state);
// Removes the model folder (when present) and emits "tts://changed".
Result<void> tts_delete_model(const fw::AppHandle& app, std::string model_id);

}  // namespace korvale::tts::download
