#include "engines/speechpack/nemotron.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "engines/checked_file.hpp"

#include "engines/speechpack/greedy.hpp"

namespace korvale::speechpack::nemotron {

namespace fs = std::filesystem;
namespace onnx = engines::onnx;
using error::Error;
using model_nemotron::Array;

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

struct PromptRow {
  std::string_view tag;
  std::int64_t index;
};

// The model's own prompt vocabulary, searched in this order.
constexpr std::array<PromptRow, 121> kPrompts{{
    {"af-ZA", 54}, {"am-ET", 49}, {"ar", 7}, {"ar-AR", 7}, {"auto", 101}, {"ay-BO", 81}, {"az-AZ", 66},
    {"bg", 30}, {"bg-BG", 30}, {"bn-IN", 36}, {"cs", 22}, {"cs-CZ", 22}, {"da", 25}, {"da-DK", 25}, {"de", 9},
    {"de-DE", 9}, {"el", 21}, {"el-GR", 21}, {"en", 0}, {"en-GB", 1}, {"en-US", 0}, {"enGB", 1}, {"es", 3},
    {"es-ES", 2}, {"es-US", 3}, {"esES", 2}, {"et", 60}, {"et-EE", 60}, {"fa-IR", 38}, {"fi", 26},
    {"fi-FI", 26}, {"fr", 8}, {"fr-CA", 100}, {"fr-FR", 8}, {"gn-PY", 82}, {"gu-IN", 42}, {"ha-NG", 50},
    {"haw-US", 97}, {"he-IL", 64}, {"hi", 6}, {"hi-HI", 6}, {"hi-IN", 6}, {"hr", 29}, {"hr-HR", 29},
    {"hu", 23}, {"hu-HU", 23}, {"hy-AM", 68}, {"id-ID", 34}, {"ig-NG", 53}, {"it", 15}, {"it-IT", 15},
    {"ja-JA", 10}, {"ja-JP", 10}, {"ka-GE", 67}, {"km-KH", 47}, {"kn-IN", 43}, {"ko", 14}, {"ko-KO", 14},
    {"ko-KR", 14}, {"ku-TR", 65}, {"ky-KG", 71}, {"ln-CD", 58}, {"lt", 31}, {"lt-LT", 31}, {"lv", 61},
    {"lv-LV", 61}, {"mi-NZ", 96}, {"ml-IN", 44}, {"mr-IN", 41}, {"ms-MY", 35}, {"mt-MT", 102}, {"nah-MX", 83},
    {"nb", 103}, {"nb-NO", 103}, {"ne-NP", 46}, {"nl", 16}, {"nl-NL", 16}, {"nn", 104}, {"nn-NO", 104},
    {"no", 27}, {"no-NO", 27}, {"ny-MW", 57}, {"or-KE", 59}, {"pl", 17}, {"pl-PL", 17}, {"pt", 13},
    {"pt-BR", 12}, {"pt-PT", 13}, {"qu-PE", 80}, {"ro", 20}, {"ro-RO", 20}, {"ru", 11}, {"ru-RU", 11},
    {"rw-RW", 55}, {"si-LK", 45}, {"sk", 28}, {"sk-SK", 28}, {"sl", 62}, {"sl-SI", 62}, {"sm-WS", 98},
    {"so-SO", 56}, {"sv", 24}, {"sv-SE", 24}, {"sw-KE", 48}, {"ta-IN", 39}, {"te-IN", 40}, {"tg-TJ", 70},
    {"th-TH", 32}, {"to-TO", 99}, {"tr", 18}, {"tr-TR", 18}, {"uk", 19}, {"uk-UA", 19}, {"ur-PK", 37},
    {"uz-UZ", 69}, {"vi-VN", 33}, {"yo-NG", 52}, {"zh-CN", 4}, {"zh-TW", 5}, {"zh-ZH", 4}, {"zu-ZA", 51},
}};

Error config_error(std::string text) { return Error(Error::Kind::ConfigError, std::move(text)); }

// The piece with every word mark as a space.
std::string spaced(std::string_view piece) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto hit = piece.find(kWordMark, pos);
    if (hit == std::string_view::npos) break;
    out.append(piece.substr(pos, hit - pos));
    out += ' ';
    pos = hit + kWordMark.size();
  }
  out.append(piece.substr(pos));
  return out;
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::optional<std::int64_t> prompt_index(std::string_view tag) {
  for (const auto& row : kPrompts)
    if (row.tag == tag) return row.index;
  return std::nullopt;
}

std::expected<NemotronHandle, Error> load_handle(const fs::path& folder, const execution::ModelConfig& config) {
  auto file = engines::checked_file::open(folder / "tokenizer.model");
  if (!file)
    return std::unexpected(
        Error(Error::Kind::TokenizerError, fmt::format("Failed to open tokenizer.model: {}", file.error().reason)));
  auto bytes = engines::checked_file::read(*file);
  if (!bytes)
    return std::unexpected(
        Error(Error::Kind::TokenizerError, fmt::format("Failed to read tokenizer.model: {}", bytes.error())));
  auto vocab = SentencePieceVocab::parse_sentencepiece_model(*bytes);
  if (!vocab) return std::unexpected(vocab.error());

  const auto encoder_path = folder / "encoder.onnx";
  if (!file_exists(encoder_path)) return std::unexpected(config_error(fmt::format("Missing encoder.onnx in {}", folder.string())));
  const auto decoder_path = folder / "decoder_joint.onnx";
  if (!file_exists(decoder_path))
    return std::unexpected(config_error(fmt::format("Missing decoder_joint.onnx in {}", folder.string())));
  auto encoder = execution::load_session(encoder_path, config);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = execution::load_session(decoder_path, config);
  if (!decoder) return std::unexpected(decoder.error());

  NemotronHandle h;
  for (const auto& input : encoder->inputs()) {
    if (input.name == "prompt_index") h.multilingual = true;
    if (!input.tensor || input.dims.size() != 4) continue;
    if (input.name != "cache_last_channel" && input.name != "cache_last_time") continue;
    // A size the graph leaves open would be read as -1: refuse such graphs
    // rather than guess a cache size.
    if (std::ranges::find(input.dims, -1) != input.dims.end())
      return std::unexpected(config_error(fmt::format("symbolic dimension in {}", input.name)));
    const auto& d = input.dims;
    if (input.name == "cache_last_channel") {
      h.num_layers = static_cast<std::size_t>(d[0]);
      h.cache_channel_len = static_cast<std::size_t>(d[2]);
      h.d_model = static_cast<std::size_t>(d[3]);
    } else {
      h.cache_time_len = static_cast<std::size_t>(d[3]);
    }
  }
  h.shared_model = std::make_shared<model_nemotron::SharedModel>(std::move(*encoder), std::move(*decoder));
  h.mel_filterbank = std::make_shared<const audio::MelFilterbank>(
      audio::create_mel_filterbank(audio::kNfft, audio::kMelBins, audio::kSampleRate));
  h.lang_tag_ids = std::make_shared<const std::vector<std::int64_t>>(
      h.multilingual ? vocab->lang_tag_ids() : std::vector<std::int64_t>{});
  h.vocab_size = vocab->size();
  h.blank_id = static_cast<std::int64_t>(vocab->size());
  h.vocab = std::make_shared<const SentencePieceVocab>(std::move(*vocab));
  return h;
}

Nemotron Nemotron::from_shared(const NemotronHandle& h) {
  Nemotron n;
  n.shared_model_ = h.shared_model;
  n.vocab_ = h.vocab;
  n.mel_filterbank_ = h.mel_filterbank;
  n.lang_tag_ids_ = h.lang_tag_ids ? h.lang_tag_ids : std::make_shared<const std::vector<std::int64_t>>();
  n.num_layers_ = h.num_layers;
  n.d_model_ = h.d_model;
  n.cache_channel_len_ = h.cache_channel_len;
  n.cache_time_len_ = h.cache_time_len;
  n.vocab_size_ = h.vocab_size;
  n.blank_id_ = h.blank_id;
  n.multilingual_ = h.multilingual;
  n.encoder_cache_ = model_nemotron::NemotronEncoderCache::with_dims(h.num_layers, h.cache_channel_len, h.d_model,
                                                                    h.cache_time_len);
  const auto layers = static_cast<std::int64_t>(h.pred_layers), hidden = static_cast<std::int64_t>(h.pred_hidden);
  n.state_1_ = Array::zeros({layers, 1, hidden});
  n.state_2_ = Array::zeros({layers, 1, hidden});
  n.last_token_ = static_cast<std::int32_t>(h.blank_id);
  if (h.multilingual) n.target_lang_ = kAutoPrompt;
  return n;
}

std::expected<void, Error> Nemotron::set_target_lang(std::string_view tag) {
  if (!multilingual_) return std::unexpected(config_error("set_target_lang is only available on the multilingual variant"));
  auto index = prompt_index(tag);
  if (!index)
    return std::unexpected(config_error(fmt::format(
        "Unknown target language '{}'. Try one of: en-US, es-ES, de-DE, fr-FR, ja-JP, zh-CN, auto, ...", tag)));
  target_lang_ = *index;
  return {};
}

void Nemotron::reset() {
  encoder_cache_ = model_nemotron::NemotronEncoderCache::with_dims(num_layers_, cache_channel_len_, d_model_,
                                                                   cache_time_len_);
  std::ranges::fill(state_1_.data, 0.0f);
  std::ranges::fill(state_2_.data, 0.0f);
  last_token_ = static_cast<std::int32_t>(blank_id_);
  audio_buffer_.clear();
  token_history_.clear();
  samples_consumed_ = 0;
  chunk_index_ = 0;
}

std::expected<audio::Matrix, Error> Nemotron::compute_mel_spectrogram(const audio::MelFilterbank& filterbank,
                                                                      std::span<const float> samples) const {
  return audio::log_mel(filterbank, samples);
}

std::vector<float> Nemotron::chunk_tensor(const audio::Matrix& features, std::size_t first, std::size_t count,
                                          bool context) const {
  const std::size_t bins = features.rows, frames = features.cols;
  std::vector<float> chunk(bins * kChunkWidth, 0.0f);
  const auto place = [&](std::size_t frame, std::size_t column) {
    if (frame >= frames) return;  // beyond the features: stays zero
    for (std::size_t b = 0; b < bins; ++b) chunk[b * kChunkWidth + column] = features.data[b * frames + frame];
  };
  if (context) {
    const std::size_t from = first >= kContextFrames ? first - kContextFrames : 0;
    for (std::size_t f = from; f < first; ++f) place(f, kContextFrames - (first - f));
  }
  for (std::size_t i = 0; i < count && i < kFramesPerChunk; ++i) place(first + i, kContextFrames + i);
  return chunk;
}

std::expected<model_nemotron::EncoderOutput, Error> Nemotron::encode(std::vector<float> chunk, std::int64_t length) {
  last_chunk_ = std::move(chunk);
  std::lock_guard lock(shared_model_->mu);
  return shared_model_->model.run_encoder(last_chunk_, kChunkWidth, length, encoder_cache_, target_lang_);
}

std::expected<std::vector<std::int64_t>, Error> Nemotron::decode_chunk(const Array& encoded, std::int64_t frame_count) {
  std::vector<greedy::Emitted> emitted;
  if (frame_count <= 0) return std::vector<std::int64_t>{};
  const std::size_t d = encoded.shape.size() == 3 ? static_cast<std::size_t>(encoded.shape[1]) : 0;
  const std::size_t width = encoded.shape.size() == 3 ? static_cast<std::size_t>(encoded.shape[2]) : 0;
  std::lock_guard lock(shared_model_->mu);
  const auto& model = shared_model_->model;
  std::optional<model_nemotron::DecoderOutput> pending;
  std::vector<float> frame(d);
  greedy::Step step;
  step.run = [&](std::size_t t, std::int64_t last) -> std::expected<std::vector<float>, Error> {
    if (encoded.shape.size() != 3 || encoded.shape[0] != 1 || t >= width)
      return std::unexpected(Error(Error::Kind::ModelError,
                                   fmt::format("Failed to reshape frame: frame {} of an encoder output of {} frames", t, width)));
    for (std::size_t i = 0; i < d; ++i) frame[i] = encoded.data[i * width + t];
    auto out = model.run_decoder(frame, static_cast<std::int32_t>(last), state_1_, state_2_);
    if (!out) return std::unexpected(std::move(out.error()));
    auto logits = std::move(out->logits);
    pending = std::move(*out);
    return logits;
  };
  step.accept = [&](std::int64_t) -> std::expected<void, Error> {
    state_1_ = std::move(pending->state_1);
    state_2_ = std::move(pending->state_2);
    return {};
  };
  std::int64_t last = last_token_;
  auto ok = greedy::decode(static_cast<std::size_t>(frame_count), blank_id_, last, step, emitted);
  last_token_ = static_cast<std::int32_t>(last);
  if (!ok) return std::unexpected(ok.error());
  std::vector<std::int64_t> ids;
  ids.reserve(emitted.size());
  for (const auto& e : emitted) ids.push_back(e.token);
  return ids;
}

bool Nemotron::is_text_token(std::int64_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= vocab_size_) return false;
  return std::ranges::find(*lang_tag_ids_, id) == lang_tag_ids_->end();
}

std::expected<std::string, Error> Nemotron::transcribe_chunk(std::span<const float> samples) {
  audio_buffer_.insert(audio_buffer_.end(), samples.begin(), samples.end());
  if (audio_buffer_.size() < kMinSamples) return std::string();
  auto features = compute_mel_spectrogram(*mel_filterbank_, audio_buffer_);
  if (!features) return std::unexpected(features.error());
  const std::size_t frames = features->cols;
  const std::size_t m = samples_consumed_ / audio::kHop;
  if ((frames > m ? frames - m : 0) < kFramesPerChunk) return std::string();

  const std::size_t first = chunk_index_ == 0 ? 0 : m;
  auto encoded = encode(chunk_tensor(*features, first, kFramesPerChunk, chunk_index_ != 0),
                        static_cast<std::int64_t>(kChunkWidth));
  if (!encoded) return std::unexpected(encoded.error());
  encoder_cache_ = std::move(encoded->cache);
  auto ids = decode_chunk(encoded->encoded, encoded->frames);
  if (!ids) return std::unexpected(ids.error());

  token_history_.insert(token_history_.end(), ids->begin(), ids->end());
  samples_consumed_ += kChunkSamples;
  ++chunk_index_;
  if (audio_buffer_.size() > kTrimAbove) {
    const std::size_t drop = std::min(samples_consumed_, audio_buffer_.size() - kKeepSamples);
    audio_buffer_.erase(audio_buffer_.begin(), audio_buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    samples_consumed_ -= drop;
  }

  std::string text;
  for (auto id : *ids)
    if (is_text_token(id)) text += spaced(vocab_->pieces()[static_cast<std::size_t>(id)]);
  return text;
}

std::string Nemotron::get_transcript() const {
  std::vector<std::int64_t> ids;
  for (auto id : token_history_)
    if (is_text_token(id)) ids.push_back(id);
  return vocab_->decode(ids);
}

std::expected<std::string, Error> Nemotron::transcribe_audio(std::span<const float> samples) {
  reset();
  auto features = compute_mel_spectrogram(*mel_filterbank_, samples);
  if (!features) return std::unexpected(features.error());
  const std::size_t frames = features->cols;
  std::vector<std::int64_t> collected;
  for (std::size_t w = 0; w < frames; w += kFramesPerChunk) {
    const std::size_t count = std::min(kFramesPerChunk, frames - w);
    auto encoded = encode(chunk_tensor(*features, w, count, w > 0), static_cast<std::int64_t>(count + kContextFrames));
    if (!encoded) return std::unexpected(encoded.error());
    encoder_cache_ = std::move(encoded->cache);
    auto ids = decode_chunk(encoded->encoded, encoded->frames);
    if (!ids) return std::unexpected(ids.error());
    collected.insert(collected.end(), ids->begin(), ids->end());
  }
  std::vector<std::int64_t> text_ids;
  for (auto id : collected)
    if (is_text_token(id)) text_ids.push_back(id);
  return vocab_->decode(text_ids);
}

}  // namespace korvale::speechpack::nemotron
