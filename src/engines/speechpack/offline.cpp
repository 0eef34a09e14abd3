#include "engines/speechpack/offline.hpp"

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engines/checked_file.hpp"
#include "engines/onnx/onnx.hpp"
#include "engines/speechpack/execution.hpp"
#include "engines/speechpack/greedy.hpp"
#include "engines/speechpack/vocab.hpp"

namespace korvale::speechpack::offline {

namespace onnx = engines::onnx;
using error::Error;
using nemotron::SentencePieceVocab;

namespace {

constexpr int kFeatureDim = 80;
constexpr double kFramesPerSecond = 100.0;  // 10 ms feature frames
constexpr float kStdGuard = 1e-5f;

Error config_error(std::string text) { return Error(Error::Kind::ConfigError, std::move(text)); }
Error model_error(std::string text) { return Error(Error::Kind::ModelError, std::move(text)); }
Error ort_error(std::string text) { return Error(Error::Kind::OnnxRuntimeError, std::move(text)); }

const char* type_name(const std::optional<onnx::ElementType>& t) {
  if (!t) return "another type";
  switch (*t) {
    case onnx::ElementType::f32: return "float";
    case onnx::ElementType::i64: return "int64";
    case onnx::ElementType::i32: return "int32";
  }
  return "another type";
}

// "{graph} {input|output} {i}: …" when `info` is no tensor of `type` and `rank`.
std::expected<void, Error> expect_tensor(const onnx::InputInfo& info, onnx::ElementType type, std::size_t rank,
                                         std::string_view where) {
  if (!info.tensor || info.type != type)
    return std::unexpected(config_error(fmt::format("{} ({}) is {}, expected {}", where, info.name,
                                                    info.tensor ? type_name(info.type) : "no tensor",
                                                    type_name(type))));
  if (info.dims.size() != rank)
    return std::unexpected(config_error(
        fmt::format("{} ({}) has {} dimensions, expected {}", where, info.name, info.dims.size(), rank)));
  return {};
}

std::expected<void, Error> expect_count(const std::vector<onnx::InputInfo>& v, std::size_t n, std::string_view what) {
  if (v.size() != n) return std::unexpected(config_error(fmt::format("{} count is {}, expected {}", what, v.size(), n)));
  return {};
}

template <class T>
std::expected<onnx::Tensor, Error> tensor(std::vector<std::int64_t> shape, std::vector<T> values) {
  Result<onnx::Tensor> t = fail("");
  if constexpr (std::is_same_v<T, float>) t = onnx::Tensor::f32(std::move(shape), std::move(values));
  else if constexpr (std::is_same_v<T, std::int64_t>) t = onnx::Tensor::i64(std::move(shape), std::move(values));
  else t = onnx::Tensor::i32(std::move(shape), std::move(values));
  if (!t) return std::unexpected(ort_error(t.error()));
  return std::move(*t);
}

}  // namespace

std::expected<Tokens, Error> parse_tokens(std::string_view text) {
  Tokens out;
  std::vector<std::pair<std::string, std::int64_t>> rows;
  std::int64_t max_id = -1;
  std::optional<std::int64_t> blk;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    ++line_no;
    // Every line ends with its line break: one that runs into the end of the
    // file was cut there, and its id may have lost digits.
    if (end == std::string_view::npos)
      return std::unexpected(
          Error(Error::Kind::IoError, fmt::format("tokens.txt line {} runs past the end of the file", line_no)));
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The id is the last field; the piece is everything before its space
    // (a piece may itself be a space).
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos)
      return std::unexpected(config_error(fmt::format("tokens.txt line {}: no id", line_no)));
    const std::string_view id_text = line.substr(space + 1);
    std::int64_t id = 0;
    if (id_text.empty() || id_text.size() > 9 || id_text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::unexpected(config_error(fmt::format("tokens.txt line {}: invalid id '{}'", line_no, id_text)));
    for (char c : id_text) id = id * 10 + (c - '0');
    std::string piece(line.substr(0, space));
    if (piece == "<blk>") blk = id;
    max_id = std::max(max_id, id);
    rows.emplace_back(std::move(piece), id);
  }
  if (rows.empty()) return std::unexpected(config_error("tokens.txt has no tokens"));
  // Ids number the lines' pieces: one past them is a damaged file, and the
  // table must never be sized by it.
  if (static_cast<std::uint64_t>(max_id) >= rows.size())
    return std::unexpected(
        config_error(fmt::format("tokens.txt: id {} is past its {} tokens", max_id, rows.size())));
  out.pieces.resize(static_cast<std::size_t>(max_id) + 1);
  for (auto& [piece, id] : rows) out.pieces[static_cast<std::size_t>(id)] = std::move(piece);
  out.blank = blk ? *blk : max_id;
  return out;
}

std::expected<audio::Matrix, Error> normalized_features(const audio::MelFilterbank& filterbank,
                                                        std::span<const float> samples) {
  auto m = audio::log_mel(filterbank, samples);
  if (!m) return m;
  const std::size_t frames = m->cols;
  for (std::size_t b = 0; b < m->rows; ++b) {
    float* row = m->data.data() + b * frames;
    double sum = 0.0;
    for (std::size_t t = 0; t < frames; ++t) sum += row[t];
    const double mean = frames ? sum / static_cast<double>(frames) : 0.0;
    double sq = 0.0;
    for (std::size_t t = 0; t < frames; ++t) sq += (row[t] - mean) * (row[t] - mean);
    // Unbiased over the frames; a single frame has no spread.
    const double std_dev = frames > 1 ? std::sqrt(sq / static_cast<double>(frames - 1)) : 0.0;
    const double scale = 1.0 / (std_dev + kStdGuard);
    for (std::size_t t = 0; t < frames; ++t) row[t] = static_cast<float>((row[t] - mean) * scale);
  }
  return m;
}

void OfflineStream::accept_waveform(int sample_rate, std::span<const float> samples) {
  sample_rate_ = sample_rate;
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

struct OfflineRecognizer::Impl {
  OfflineRecognizerConfig config;
  Tokens tokens;
  SentencePieceVocab vocab{{}};
  std::shared_ptr<const audio::MelFilterbank> filterbank;
  onnx::Session encoder, decoder, joiner;
  std::int64_t layers = 0, hidden = 0;
};

OfflineRecognizer::OfflineRecognizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OfflineRecognizer::~OfflineRecognizer() = default;
const Tokens& OfflineRecognizer::tokens() const { return impl_->tokens; }

std::expected<std::shared_ptr<OfflineRecognizer>, Error> OfflineRecognizer::create(const OfflineRecognizerConfig& c) {
  if (c.model_type != "nemo_transducer")
    return std::unexpected(config_error(fmt::format("unsupported model type '{}'", c.model_type)));
  if (c.decoding_method != "greedy_search")
    return std::unexpected(config_error(fmt::format("unsupported decoding method '{}'", c.decoding_method)));
  if (c.provider != "cpu") return std::unexpected(config_error(fmt::format("unsupported provider '{}'", c.provider)));
  if (c.sample_rate != audio::kSampleRate || c.feature_dim != kFeatureDim)
    return std::unexpected(config_error(
        fmt::format("features must be {} bins at {} Hz, not {} at {}", kFeatureDim, audio::kSampleRate, c.feature_dim, c.sample_rate)));

  auto text = engines::checked_file::read(std::filesystem::path(c.tokens));
  if (!text) return std::unexpected(Error(Error::Kind::IoError, fmt::format("cannot read {}: {}", c.tokens, text.error())));
  auto tokens = parse_tokens(*text);
  if (!tokens) return std::unexpected(tokens.error());

  execution::ModelConfig options;
  options.optimization_level = 99;
  options.intra_threads = std::max(c.num_threads, 1);
  options.inter_threads = 1;
  auto encoder = execution::load_session(c.encoder, options);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = execution::load_session(c.decoder, options);
  if (!decoder) return std::unexpected(decoder.error());
  auto joiner = execution::load_session(c.joiner, options);
  if (!joiner) return std::unexpected(joiner.error());

  using T = onnx::ElementType;
  std::vector<std::expected<void, Error>> checks;
  // The encoder: (features f32 [N, 80, T], lengths i64 [N]) -> (encoded f32
  // [N, D, T'], lengths i64 [N]).
  const auto& ei = encoder->inputs();
  const auto& eo = encoder->outputs();
  if (auto ok = expect_count(ei, 2, "encoder input"); !ok) return std::unexpected(ok.error());
  if (eo.size() < 2) return std::unexpected(config_error(fmt::format("encoder output count is {}, expected 2", eo.size())));
  checks.push_back(expect_tensor(ei[0], T::f32, 3, "encoder input 0"));
  checks.push_back(expect_tensor(ei[1], T::i64, 1, "encoder input 1"));
  checks.push_back(expect_tensor(eo[0], T::f32, 3, "encoder output 0"));
  checks.push_back(expect_tensor(eo[1], T::i64, 1, "encoder output 1"));
  for (auto& ok : checks)
    if (!ok) return std::unexpected(ok.error());
  if (ei[0].dims[1] != kFeatureDim)
    return std::unexpected(config_error(fmt::format("encoder takes {} feature bins, expected 80", ei[0].dims[1])));
  // The decoder: (targets i32 [N, 1], lengths i32 [N], states f32 [L, N, H]
  // x2) -> (output f32 [N, H, 1], …, the two new states last).
  checks.clear();
  const auto& di = decoder->inputs();
  const auto& dout = decoder->outputs();
  if (auto ok = expect_count(di, 4, "decoder input"); !ok) return std::unexpected(ok.error());
  if (dout.size() < 3)
    return std::unexpected(config_error(fmt::format("decoder output count is {}, expected 3", dout.size())));
  checks.push_back(expect_tensor(di[0], T::i32, 2, "decoder input 0"));
  checks.push_back(expect_tensor(di[1], T::i32, 1, "decoder input 1"));
  checks.push_back(expect_tensor(di[2], T::f32, 3, "decoder input 2"));
  checks.push_back(expect_tensor(di[3], T::f32, 3, "decoder input 3"));
  checks.push_back(expect_tensor(dout[0], T::f32, 3, "decoder output 0"));
  checks.push_back(expect_tensor(dout[dout.size() - 2], T::f32, 3, "decoder state output"));
  checks.push_back(expect_tensor(dout[dout.size() - 1], T::f32, 3, "decoder state output"));
  for (auto& ok : checks)
    if (!ok) return std::unexpected(ok.error());
  for (const auto* s : {&di[2], &di[3]})
    if (s->dims[0] < 0 || s->dims[2] < 0)
      return std::unexpected(config_error(fmt::format("decoder state {} has a symbolic layer or hidden size", s->name)));
  // The joiner: (f32 [N, D, 1], f32 [N, H, 1]) -> logits over the tokens.
  checks.clear();
  const auto& ji = joiner->inputs();
  const auto& jo = joiner->outputs();
  if (auto ok = expect_count(ji, 2, "joiner input"); !ok) return std::unexpected(ok.error());
  if (jo.empty()) return std::unexpected(config_error("joiner has no output"));
  checks.push_back(expect_tensor(ji[0], T::f32, 3, "joiner input 0"));
  checks.push_back(expect_tensor(ji[1], T::f32, 3, "joiner input 1"));
  for (auto& ok : checks)
    if (!ok) return std::unexpected(ok.error());
  if (!jo[0].tensor || jo[0].type != T::f32 || jo[0].dims.empty())
    return std::unexpected(config_error("joiner output 0 is no float tensor"));
  const auto width = jo[0].dims.back();
  if (width >= 0 && static_cast<std::size_t>(width) != tokens->pieces.size())
    return std::unexpected(
        config_error(fmt::format("joiner gives {} logits for {} tokens", width, tokens->pieces.size())));

  auto impl = std::make_unique<Impl>(Impl{c, std::move(*tokens), SentencePieceVocab({}),
                                          std::make_shared<const audio::MelFilterbank>(audio::create_mel_filterbank(
                                              audio::kNfft, kFeatureDim, audio::kSampleRate)),
                                          std::move(*encoder), std::move(*decoder), std::move(*joiner),
                                          di[2].dims[0], di[2].dims[2]});
  impl->vocab = SentencePieceVocab(impl->tokens.pieces);
  return std::shared_ptr<OfflineRecognizer>(new OfflineRecognizer(std::move(impl)));
}

std::expected<void, Error> OfflineRecognizer::decode(OfflineStream& stream) const {
  const Impl& m = *impl_;
  stream.result_ = {};
  if (stream.samples_.empty()) return {};
  if (stream.sample_rate_ != m.config.sample_rate)
    return std::unexpected(config_error(
        fmt::format("samples at {} Hz, the recognizer takes {} Hz", stream.sample_rate_, m.config.sample_rate)));
  auto features = normalized_features(*m.filterbank, stream.samples_);
  if (!features) return std::unexpected(features.error());
  const auto frames = static_cast<std::int64_t>(features->cols);

  // The encoder, inputs and outputs by position.
  std::vector<onnx::NamedTensor> in;
  auto feats = tensor<float>({1, kFeatureDim, frames}, std::move(features->data));
  if (!feats) return std::unexpected(feats.error());
  in.push_back({m.encoder.input_names()[0], std::move(*feats)});
  auto lens = tensor<std::int64_t>({1}, {frames});
  if (!lens) return std::unexpected(lens.error());
  in.push_back({m.encoder.input_names()[1], std::move(*lens)});
  auto enc = m.encoder.run(in);
  if (!enc) return std::unexpected(ort_error(enc.error()));
  const auto& encoded = (*enc)[0].tensor;
  const auto& enc_len = (*enc)[1].tensor;
  if (encoded.type() != onnx::ElementType::f32 || encoded.shape().size() != 3 || encoded.shape()[0] != 1 ||
      enc_len.type() != onnx::ElementType::i64 || enc_len.ints().empty())
    return std::unexpected(model_error("encoder outputs have unexpected shapes"));
  const auto dim = static_cast<std::size_t>(encoded.shape()[1]);
  const auto width = static_cast<std::size_t>(encoded.shape()[2]);
  const auto enc_frames = static_cast<std::size_t>(std::clamp<std::int64_t>(enc_len.ints()[0], 0, static_cast<std::int64_t>(width)));
  const double subsampling = enc_frames ? std::round(static_cast<double>(frames) / static_cast<double>(enc_frames)) : 1.0;

  // The decoder, primed with the blank and zero states.
  std::vector<float> decoder_out;
  std::vector<float> state_1(static_cast<std::size_t>(m.layers * m.hidden), 0.0f), state_2 = state_1;
  std::vector<std::int64_t> state_shape_1{m.layers, 1, m.hidden}, state_shape_2 = state_shape_1;
  std::vector<std::int64_t> decoder_out_shape;
  const auto run_decoder = [&](std::int64_t token) -> std::expected<void, Error> {
    std::vector<onnx::NamedTensor> din;
    const auto& names = m.decoder.input_names();
    auto targets = tensor<std::int32_t>({1, 1}, {static_cast<std::int32_t>(token)});
    auto target_len = tensor<std::int32_t>({1}, {1});
    auto s1 = tensor<float>(state_shape_1, state_1);
    auto s2 = tensor<float>(state_shape_2, state_2);
    for (auto* t : {&targets, &target_len, &s1, &s2})
      if (!*t) return std::unexpected(t->error());
    din.push_back({names[0], std::move(*targets)});
    din.push_back({names[1], std::move(*target_len)});
    din.push_back({names[2], std::move(*s1)});
    din.push_back({names[3], std::move(*s2)});
    auto out = m.decoder.run(din);
    if (!out) return std::unexpected(ort_error(out.error()));
    const std::size_t n = out->size();
    decoder_out = (*out)[0].tensor.floats();
    decoder_out_shape = (*out)[0].tensor.shape();
    state_1 = (*out)[n - 2].tensor.floats();
    state_shape_1 = (*out)[n - 2].tensor.shape();
    state_2 = (*out)[n - 1].tensor.floats();
    state_shape_2 = (*out)[n - 1].tensor.shape();
    return {};
  };
  if (auto ok = run_decoder(m.tokens.blank); !ok) return ok;

  std::vector<float> frame(dim);
  greedy::Step step;
  step.run = [&](std::size_t t, std::int64_t) -> std::expected<std::vector<float>, Error> {
    for (std::size_t d = 0; d < dim; ++d) frame[d] = encoded.floats()[d * width + t];
    std::vector<onnx::NamedTensor> jin;
    auto e = tensor<float>({1, static_cast<std::int64_t>(dim), 1}, frame);
    auto p = tensor<float>(decoder_out_shape, decoder_out);
    if (!e) return std::unexpected(e.error());
    if (!p) return std::unexpected(p.error());
    jin.push_back({m.joiner.input_names()[0], std::move(*e)});
    jin.push_back({m.joiner.input_names()[1], std::move(*p)});
    auto out = m.joiner.run(jin);
    if (!out) return std::unexpected(ort_error(out.error()));
    auto logits = std::move((*out)[0].tensor).floats();
    if (logits.size() != m.tokens.pieces.size())
      return std::unexpected(
          model_error(fmt::format("joiner gives {} logits for {} tokens", logits.size(), m.tokens.pieces.size())));
    return logits;
  };
  step.accept = [&](std::int64_t token) { return run_decoder(token); };

  std::vector<greedy::Emitted> emitted;
  std::int64_t last = m.tokens.blank;
  if (auto ok = greedy::decode(enc_frames, m.tokens.blank, last, step, emitted); !ok) return ok;

  std::vector<std::int64_t> ids;
  for (const auto& e : emitted) {
    ids.push_back(e.token);
    stream.result_.tokens.push_back(m.tokens.pieces[static_cast<std::size_t>(e.token)]);
    stream.result_.timestamps.push_back(static_cast<float>(static_cast<double>(e.frame) * subsampling / kFramesPerSecond));
  }
  stream.result_.text = m.vocab.decode(ids);
  return {};
}

}  // namespace korvale::speechpack::offline
