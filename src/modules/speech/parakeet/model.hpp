// Parakeet bundles as the application runs them: choosing the graph files,
// one recognizer per bundle (our offline transducer recognizer), and the one
// resident model in `ParakeetState`.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "engines/speechpack/offline.hpp"

namespace korvale::parakeet::model {

// The graph of a bundle for one prefix ("encoder", "decoder", "joiner"):
// the first ".onnx" file whose name contains the prefix, names with "int8"
// first, otherwise in the folder's listing order. Errors: "read bundle dir:
// {}", "bundle missing {prefix} .onnx".
Result<std::filesystem::path> find_onnx(const std::filesystem::path& dir, std::string_view prefix);

// One decode's raw result: text, tokens and token times (seconds).
struct RawResult {
  std::string text;
  std::vector<std::string> tokens;
  std::vector<float> times;
};

// One recognizer; shared (reference-counted) between the resident slot and
// running transcriptions, which hold `mu` for a whole decode.
struct OfflineModel {
  // Errors: those of find_onnx, "bundle missing tokens.txt", "load parakeet:
  // cannot read {path}: {reason}" for a file of the bundle that can't be read
  // ("not a regular file" for a FIFO, a device or a folder), "load parakeet:
  // tokens.txt line {n} runs past the end of the file", "load parakeet:
  // SherpaOnnxCreateOfflineRecognizer failed" (the reason the recognizer
  // refused the bundle goes to standard error as one "[korvale parakeet]
  // {reason}" line, as do the reasons above).
  static Result<std::shared_ptr<OfflineModel>> load(const std::filesystem::path& dir);

  explicit OfflineModel(std::shared_ptr<speechpack::offline::OfflineRecognizer> r) : recognizer(std::move(r)) {}
  ~OfflineModel();

  // Decodes a whole 16 kHz buffer (call with `mu` held). The decode's error
  // text when it fails.
  Result<RawResult> run(std::span<const float> samples);

  std::mutex mu;
  std::shared_ptr<speechpack::offline::OfflineRecognizer> recognizer;

  // How many models were destroyed in this process (diagnostics, tests).
  static std::atomic<std::size_t>& destroyed();
};

// The resident model `model_id` (a speech entry of the sherpa-onnx runtime),
// loading it — after unloading the other speech engines' models — when
// another or none is resident; `announce` sends "model://load-start" /
// "model://load-done" {runtime "parakeet"}. Errors: "unknown parakeet model:
// {id}", "app_data_dir: {}", "Parakeet model not installed — download one in
// Settings → Voice.", the load's error (the previous model stays).
Result<std::shared_ptr<OfflineModel>> recognizer_for(const fw::AppHandle& app, std::string_view model_id,
                                                     bool announce);

}  // namespace korvale::parakeet::model
