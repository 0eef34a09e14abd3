// The streaming speech-model runner on the tiny generated graphs.
#include <gtest/gtest.h>

#include "engines/speechpack/nemotron.hpp"
#include "speech_bundles.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::speechpack;
using namespace korvale::testsupport;
using nemotron::Nemotron;
using nemotron::NemotronHandle;

namespace {

class Runner : public ::testing::Test {
 protected:
  NemotronHandle handle(NemotronEncoder kind = NemotronEncoder::multilingual) {
    const auto dir = home_.root() / ("bundle-" + std::to_string(static_cast<int>(kind)));
    make_nemotron_bundle(dir, kind);
    auto h = nemotron::load_handle(dir);
    EXPECT_TRUE(h) << h.error().display();
    // Record what every encoder run was given and answered.
    h->shared_model->model.observe_encoder = [this](std::span<const engines::onnx::NamedTensor> outs) {
      for (const auto& t : outs) {
        if (t.name == "length_seen") lengths_.push_back(t.tensor.ints()[0]);
        if (t.name == "prompt_seen") prompts_.push_back(t.tensor.ints()[0]);
      }
    };
    return *h;
  }
  static std::size_t runs(const Nemotron& n) { return n.shared_model().model.encoder_runs; }

  // Column c of the last chunk tensor, and frame f of a feature matrix.
  static std::vector<float> chunk_column(const Nemotron& n, std::size_t c) {
    std::vector<float> out;
    for (std::size_t b = 0; b < 128; ++b) out.push_back(n.last_chunk()[b * 65 + c]);
    return out;
  }
  static std::vector<float> frame(const audio::Matrix& m, std::size_t f) {
    std::vector<float> out;
    for (std::size_t b = 0; b < m.rows; ++b) out.push_back(m.at(b, f));
    return out;
  }
  static audio::Matrix features(const Nemotron& n, std::span<const float> samples) {
    static const auto fb = audio::create_mel_filterbank(512, 128, 16000);
    return n.compute_mel_spectrogram(fb, samples).value();
  }

  TempHome home_;
  std::vector<std::int64_t> lengths_, prompts_;
};

}  // namespace

TEST_F(Runner, StreamsOneChunkPerCallWithContextAndTrimming) {
  auto h = handle();
  EXPECT_EQ(h.num_layers, 2u);  // cache sizes read from the graph
  EXPECT_EQ(h.cache_channel_len, 4u);
  EXPECT_EQ(h.d_model, 8u);
  EXPECT_EQ(h.cache_time_len, 3u);
  EXPECT_EQ(h.blank_id, 5);
  EXPECT_TRUE(h.multilingual);
  auto n = Nemotron::from_shared(h);
  EXPECT_EQ(n.target_lang(), 101);

  // 399 samples: nothing computed; 400: features, but fewer than 56 frames.
  const auto audio = noise(3 * 8960);
  EXPECT_EQ(n.transcribe_chunk(std::span(audio).first(399)).value(), "");
  EXPECT_EQ(n.transcribe_chunk(std::span(audio).subspan(399, 1)).value(), "");
  EXPECT_EQ(runs(n), 0u);
  EXPECT_EQ(n.buffered_samples(), 400u);

  n.reset();
  const std::span<const float> all(audio);
  // First call: 57 frames; frames 0..55 in columns 9..64, no context.
  EXPECT_EQ(n.transcribe_chunk(all.first(8960)).value(), " Hello world,");  // the tag is no text
  EXPECT_EQ(runs(n), 1u);
  const auto f1 = features(n, all.first(8960));
  EXPECT_EQ(f1.cols, 57u);
  for (std::size_t c = 0; c < 9; ++c) EXPECT_EQ(chunk_column(n, c), std::vector<float>(128, 0.0f));
  for (std::size_t c = 9; c < 65; ++c) ASSERT_EQ(chunk_column(n, c), frame(f1, c - 9)) << c;
  // Four tokens were emitted, each taking its step's states; the blank steps'
  // states were dropped.
  EXPECT_EQ(n.state_1().data, std::vector<float>(1280, 4.0f));
  EXPECT_EQ(n.state_2().data, std::vector<float>(1280, 8.0f));
  EXPECT_EQ(n.last_token(), 2);

  // Second call: frames 56..111 with frames 47..55 as context; every frame
  // now starts with the blank, so nothing more is emitted and the states stay.
  EXPECT_EQ(n.transcribe_chunk(all.subspan(8960, 8960)).value(), "");
  const auto f2 = features(n, all.first(17920));
  for (std::size_t c = 0; c < 9; ++c) ASSERT_EQ(chunk_column(n, c), frame(f2, 47 + c)) << c;
  for (std::size_t c = 9; c < 65; ++c) ASSERT_EQ(chunk_column(n, c), frame(f2, 56 + c - 9)) << c;
  EXPECT_EQ(n.state_1().data, std::vector<float>(1280, 4.0f));
  EXPECT_EQ(n.buffered_samples(), 17920u);
  EXPECT_EQ(n.samples_consumed(), 17920u);

  // Third call: 26,880 samples are cut by 16,080 to 10,800.
  EXPECT_EQ(n.transcribe_chunk(all.subspan(17920, 8960)).value(), "");
  EXPECT_EQ(n.buffered_samples(), 10800u);
  EXPECT_EQ(n.samples_consumed(), 10800u);
  EXPECT_EQ(n.chunk_index(), 3u);
  EXPECT_EQ(lengths_, (std::vector<std::int64_t>{65, 65, 65}));
  EXPECT_EQ(prompts_, (std::vector<std::int64_t>{101, 101, 101}));
  // The caches come back from every run (+1 each time).
  EXPECT_EQ(n.encoder_cache().cache_last_channel.shape, (std::vector<std::int64_t>{2, 1, 4, 8}));
  EXPECT_EQ(n.encoder_cache().cache_last_channel.data, std::vector<float>(64, 3.0f));
  EXPECT_EQ(n.encoder_cache().cache_last_time.data, std::vector<float>(48, 3.0f));
  EXPECT_EQ(n.encoder_cache().cache_last_channel_len, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(n.get_transcript(), "Hello world,");
  EXPECT_EQ(n.token_history(), (std::vector<std::int64_t>{0, 1, 3, 2}));

  // Reset keeps the prompt and clears the rest.
  n.reset();
  EXPECT_EQ(n.get_transcript(), "");
  EXPECT_EQ(n.encoder_cache().cache_last_channel.data, std::vector<float>(64, 0.0f));
  EXPECT_EQ(n.state_1().data, std::vector<float>(1280, 0.0f));
  EXPECT_EQ(n.target_lang(), 101);
}

TEST_F(Runner, WholeBufferChunksAndLengths) {
  auto n = Nemotron::from_shared(handle());
  EXPECT_EQ(n.transcribe_audio({}).value(), "");
  EXPECT_EQ(runs(n), 0u);  // nothing to run

  // 8,000 samples = 51 frames: one chunk of 51 + 9 context columns.
  EXPECT_EQ(n.transcribe_audio(noise(8000)).value(), "Hello world,");
  EXPECT_EQ(lengths_, (std::vector<std::int64_t>{60}));

  // 20,000 samples = 126 frames: chunks at 0, 56, 112; the last holds 14.
  lengths_.clear();
  const auto audio = noise(20000, 3);
  EXPECT_EQ(n.transcribe_audio(audio).value(), "Hello world,");
  EXPECT_EQ(lengths_, (std::vector<std::int64_t>{65, 65, 23}));
  const auto f = features(n, audio);
  for (std::size_t c = 0; c < 9; ++c) ASSERT_EQ(chunk_column(n, c), frame(f, 103 + c)) << c;
  for (std::size_t c = 9; c < 23; ++c) ASSERT_EQ(chunk_column(n, c), frame(f, 112 + c - 9)) << c;
  for (std::size_t c = 23; c < 65; ++c) ASSERT_EQ(chunk_column(n, c), std::vector<float>(128, 0.0f)) << c;
  // A whole-buffer run leaves no streaming history.
  EXPECT_EQ(n.get_transcript(), "");
}

TEST_F(Runner, LanguagePrompt) {
  auto n = Nemotron::from_shared(handle());
  ASSERT_TRUE(n.set_target_lang("de-DE"));
  EXPECT_EQ(n.target_lang(), 9);
  auto bad = n.set_target_lang("DE-de");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "Config error: Unknown target language 'DE-de'. Try one of: en-US, es-ES, de-DE, fr-FR, ja-JP, zh-CN, auto, ...");
  EXPECT_EQ(n.target_lang(), 9);
  ASSERT_TRUE(n.transcribe_audio(noise(1000)));
  EXPECT_EQ(prompts_, (std::vector<std::int64_t>{9}));
  struct Row {
    const char* tag;
    std::int64_t index;
  };
  for (auto r : {Row{"af-ZA", 54}, Row{"auto", 101}, Row{"enGB", 1}, Row{"es", 3}, Row{"esES", 2}, Row{"nn-NO", 104},
                 Row{"zu-ZA", 51}, Row{"haw-US", 97}, Row{"mt-MT", 102}})
    EXPECT_EQ(nemotron::prompt_index(r.tag), r.index) << r.tag;
  EXPECT_FALSE(nemotron::prompt_index("en-us"));
  EXPECT_FALSE(nemotron::prompt_index(""));

  // A single-language model: no prompt is given to the encoder, and setting
  // one is refused; its pieces are all text.
  prompts_.clear();
  lengths_.clear();
  auto single = Nemotron::from_shared(handle(NemotronEncoder::single));
  EXPECT_FALSE(single.target_lang());
  auto refused = single.set_target_lang("en-US");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Config error: set_target_lang is only available on the multilingual variant");
  EXPECT_EQ(single.transcribe_audio(noise(1000)).value(), "Hello world<de>,");
  EXPECT_TRUE(prompts_.empty());
  EXPECT_EQ(lengths_.size(), 1u);
}

TEST_F(Runner, LoadFailures) {
  struct Case {
    NemotronEncoder encoder;
    std::string expect;
  };
  const auto dir = home_.root() / "broken";
  for (const auto& c : {Case{NemotronEncoder::none, "Config error: Missing encoder.onnx in " + dir.string()},
                        Case{NemotronEncoder::symbolic, "Config error: symbolic dimension in cache_last_channel"}}) {
    std::filesystem::remove_all(dir);
    make_nemotron_bundle(dir, c.encoder);
    auto h = nemotron::load_handle(dir);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), c.expect);
  }
  std::filesystem::remove(dir / "decoder_joint.onnx");
  make_nemotron_bundle(dir, NemotronEncoder::single);
  std::filesystem::remove(dir / "decoder_joint.onnx");
  EXPECT_EQ(nemotron::load_handle(dir).error().display(), "Config error: Missing decoder_joint.onnx in " + dir.string());
  std::filesystem::remove(dir / "tokenizer.model");
  EXPECT_EQ(nemotron::load_handle(dir).error().display(),
            "Tokenizer error: Failed to open tokenizer.model: No such file or directory");
  // A graph that is no ONNX model.
  make_nemotron_bundle(dir, NemotronEncoder::single);
  std::ofstream(dir / "decoder_joint.onnx", std::ios::trunc) << "not a graph";
  auto garbage = nemotron::load_handle(dir);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), error::Error::Kind::OnnxRuntimeError);
}
