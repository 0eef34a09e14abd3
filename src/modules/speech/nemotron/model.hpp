// The Nemotron streaming model as the application sees it: one recognizer
// made for one model folder, the one resident model in `NemotronState`, and
// the accessor every Nemotron user goes through.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "engines/speechpack/nemotron.hpp"

namespace korvale::nemotron::model {

// Shared (reference-counted) between the resident slot and its users; its
// lock serialises every use of the recognizer.
class NemotronModel {
 public:
  // A recognizer for `folder` ("tokenizer.model", "encoder.onnx",
  // "decoder_joint.onnx") with the language prompt `locale` when the model
  // takes one (a refused prompt keeps the default). Error: "nemotron load:
  // {runner error}", e.g. "nemotron load: Config error: Missing encoder.onnx
  // in {folder}".
  static Result<std::shared_ptr<NemotronModel>> load(const std::filesystem::path& folder, std::string_view locale);

  explicit NemotronModel(speechpack::nemotron::Nemotron recognizer) : recognizer_(std::move(recognizer)) {}

  // Holders lock `mutex()` for each use (a chunk, a whole decode, a reset,
  // …) and call the operations below with it held; never across a load.
  std::mutex& mutex() { return mu_; }
  speechpack::nemotron::Nemotron& recognizer() { return recognizer_; }

  // Feeds 16 kHz samples to the streaming recognizer; the partial text is
  // dropped (get_transcript gives the whole). Error: "nemotron chunk: {}".
  Result<void> feed_chunk(std::span<const float> samples);
  // A whole 16 kHz buffer after a reset. Error: "nemotron decode: {}".
  Result<std::string> decode_full(std::span<const float> samples);

  // The recognizer with the lock taken, for a sequence of uses.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    speechpack::nemotron::Nemotron& recognizer;
  };
  Locked lock() { return {std::unique_lock(mu_), recognizer_}; }

 private:
  std::mutex mu_;
  speechpack::nemotron::Nemotron recognizer_;
};

// The resident model `model_id` (a catalogue speech entry of the speechpack
// runtime), loading it when another or none is resident: the other speech
// engines' models are unloaded first and, when `announce`, the load is
// announced with "model://load-start" / "model://load-done" {runtime
// "nemotron"}. `locale` matters only when a load happens. Errors: "unknown
// nemotron model: {id}", "Streaming speech model not installed — download
// one in Settings → Voice.", "app_data_dir: {}", the load's error (the
// previous model then stays resident).
Result<std::shared_ptr<NemotronModel>> loaded_model(const fw::AppHandle& app, std::string_view model_id,
                                                    std::string_view locale, bool announce);

}  // namespace korvale::nemotron::model
