// The streaming speech-model recognizer: 16 kHz samples to text, 0.56 s
// (56 feature frames) at a time, with the encoder's caches and the
// prediction network's state carried between chunks; or a whole buffer in
// one call with the same chunking.
//
// A recognizer is not synchronised: its owner serialises calls. Recognizers
// made from one handle share the graphs (one run at a time, under the
// shared model's lock), the vocabulary, the filterbank and the tag list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/speechpack/audio.hpp"
#include "engines/speechpack/error.hpp"
#include "engines/speechpack/execution.hpp"
#include "engines/speechpack/model_nemotron.hpp"
#include "engines/speechpack/vocab.hpp"

namespace korvale::speechpack::nemotron {

inline constexpr std::size_t kFramesPerChunk = 56;
inline constexpr std::size_t kContextFrames = 9;
inline constexpr std::size_t kChunkWidth = kContextFrames + kFramesPerChunk;  // 65
inline constexpr std::size_t kChunkSamples = kFramesPerChunk * audio::kHop;  // 8,960
inline constexpr std::size_t kMinSamples = 400;
inline constexpr std::size_t kTrimAbove = 21'600;
inline constexpr std::size_t kKeepSamples = 10'800;
inline constexpr std::size_t kPredHidden = 640;
inline constexpr std::size_t kPredLayers = 2;
inline constexpr std::int64_t kAutoPrompt = 101;

// The prompt index of a language tag (exact, case-sensitive), or none.
std::optional<std::int64_t> prompt_index(std::string_view tag);

// The shared parts recognizers are made from.
struct NemotronHandle {
  std::shared_ptr<model_nemotron::SharedModel> shared_model;
  std::shared_ptr<const SentencePieceVocab> vocab;
  std::shared_ptr<const audio::MelFilterbank> mel_filterbank;
  std::shared_ptr<const std::vector<std::int64_t>> lang_tag_ids;
  std::size_t num_layers = 24, d_model = 1024, cache_channel_len = 70, cache_time_len = 8;
  std::size_t pred_hidden = kPredHidden, pred_layers = kPredLayers;
  std::size_t vocab_size = 0;
  std::int64_t blank_id = 0;
  bool multilingual = false;
};

// The handle of a model folder: "tokenizer.model", "encoder.onnx" and
// "decoder_joint.onnx". Errors: TokenizerError "Failed to open
// tokenizer.model: …" / "Failed to read tokenizer.model: …" and the parse's;
// ConfigError "Missing encoder.onnx in {folder}" / "Missing
// decoder_joint.onnx in {folder}"; OnnxRuntimeError from the sessions;
// ConfigError "symbolic dimension in {input}" when a cache input of the
// encoder leaves a size open (such graphs are not supported).
std::expected<NemotronHandle, error::Error> load_handle(const std::filesystem::path& folder,
                                                        const execution::ModelConfig& config = {});

class Nemotron {
 public:
  // Fresh caches and states, last token = blank, prompt "auto" (101) on a
  // multilingual model, none otherwise.
  static Nemotron from_shared(const NemotronHandle& handle);

  // ConfigError "set_target_lang is only available on the multilingual
  // variant", or "Unknown target language '{tag}'. Try one of: …" (the
  // prompt is kept).
  std::expected<void, error::Error> set_target_lang(std::string_view tag);
  // Back to the state after creation, except the language prompt.
  void reset();
  // Feeds samples; processes at most one chunk; answers the text of the
  // tokens it emitted (pieces with "▁" as spaces, untrimmed).
  std::expected<std::string, error::Error> transcribe_chunk(std::span<const float> samples);
  // The transcript of every token since the last reset.
  std::string get_transcript() const;
  // reset(), then the whole buffer chunk by chunk.
  std::expected<std::string, error::Error> transcribe_audio(std::span<const float> samples);

  std::expected<audio::Matrix, error::Error> compute_mel_spectrogram(const audio::MelFilterbank& filterbank,
                                                                    std::span<const float> samples) const;
  // Greedy decoding of the first `frame_count` frames of `encoded` ([1, D, N]).
  std::expected<std::vector<std::int64_t>, error::Error> decode_chunk(const model_nemotron::Array& encoded,
                                                                      std::int64_t frame_count);

  // Read-only views for diagnostics and tests.
  std::optional<std::int64_t> target_lang() const { return target_lang_; }
  std::size_t buffered_samples() const { return audio_buffer_.size(); }
  std::size_t samples_consumed() const { return samples_consumed_; }
  std::size_t chunk_index() const { return chunk_index_; }
  std::int32_t last_token() const { return last_token_; }
  const std::vector<std::int64_t>& token_history() const { return token_history_; }
  const model_nemotron::Array& state_1() const { return state_1_; }
  const model_nemotron::Array& state_2() const { return state_2_; }
  const model_nemotron::NemotronEncoderCache& encoder_cache() const { return encoder_cache_; }
  // The chunk tensor [1, 128, 65] given to the last encoder run.
  const std::vector<float>& last_chunk() const { return last_chunk_; }
  bool multilingual() const { return multilingual_; }
  const model_nemotron::SharedModel& shared_model() const { return *shared_model_; }

 private:
  Nemotron() = default;
  // The chunk tensor with frames [first, first + count) in columns 9… and
  // up to nine frames before `first` in columns …8 when `context`.
  std::vector<float> chunk_tensor(const audio::Matrix& features, std::size_t first, std::size_t count,
                                  bool context) const;
  std::expected<model_nemotron::EncoderOutput, error::Error> encode(std::vector<float> chunk, std::int64_t length);
  bool is_text_token(std::int64_t id) const;

  std::optional<std::int64_t> target_lang_;
  std::vector<float> audio_buffer_;
  std::vector<std::int64_t> token_history_;
  std::shared_ptr<model_nemotron::SharedModel> shared_model_;
  std::shared_ptr<const SentencePieceVocab> vocab_;
  std::shared_ptr<const audio::MelFilterbank> mel_filterbank_;
  std::shared_ptr<const std::vector<std::int64_t>> lang_tag_ids_;
  model_nemotron::NemotronEncoderCache encoder_cache_;
  model_nemotron::Array state_1_, state_2_;
  std::size_t num_layers_ = 0, d_model_ = 0, cache_channel_len_ = 0, cache_time_len_ = 0;
  std::size_t vocab_size_ = 0;
  std::int64_t blank_id_ = 0;
  bool multilingual_ = false;
  std::size_t samples_consumed_ = 0;
  std::size_t chunk_index_ = 0;
  std::int32_t last_token_ = 0;
  std::vector<float> last_chunk_;
};

}  // namespace korvale::speechpack::nemotron
