// The four-graph speech engine on the tiny fixture model: the duration
// predictor answers 0.05 s per prepared character, the estimator adds 1 per
// step to the latent, the vocoder tiles the flattened latent twice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

#include "engines/tts_engine/engine.hpp"
#include "tts/tts_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace korvale::tts_engine;
using engine::Graph;
using engine::SupertonicEngine;
namespace onnx = engines::onnx;
namespace fs = std::filesystem;

namespace {

double mean(const std::vector<float>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

class TtsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = SupertonicEngine::load(tts_fixture_dir() / "onnx");
    ASSERT_TRUE(e) << e.error();
    eng.emplace(std::move(*e));
    auto s = voice_style::load_voice_style(tts_fixture_dir() / "voice_styles" / "M1.json");
    ASSERT_TRUE(s) << s.error();
    style.emplace(std::move(*s));
  }

  // Counts every graph run; `fake_duration`, when set, stands in for the
  // duration predictor (one value per call, the last one repeated).
  void count_runs(std::vector<float> fake_duration = {}, std::function<void(Graph, const onnx::NamedTensor*)> hook = {}) {
    eng->set_graph_runner([this, fake_duration, hook](Graph g, const onnx::Session& s,
                                                      std::span<const onnx::NamedTensor> in) -> Result<onnx::Tensor> {
      const std::size_t n = runs[g]++;
      if (hook) {
        const onnx::NamedTensor* step = nullptr;
        for (auto& t : in)
          if (t.name == "current_step") step = &t;
        hook(g, step);
      }
      if (g == Graph::DurationPredictor && !fake_duration.empty())
        return onnx::Tensor::f32({1}, {fake_duration[std::min(n, fake_duration.size() - 1)]});
      return engine::run_session(g, s, in);
    });
  }

  std::optional<SupertonicEngine> eng;
  std::optional<voice_style::Style> style;
  std::map<Graph, int> runs;
  std::atomic<bool> cancel{false};
};

// A broken copy of the fixture's graph folder.
class TtsEngineLoad : public ::testing::Test {
 protected:
  void SetUp() override { copy_tts_fixture(home.root() / "model"); }
  fs::path onnx_dir() const { return home.root() / "model" / "onnx"; }
  void set_config(const std::string& json) { write_file(onnx_dir() / "tts.json", json); }
  TempHome home;
};

std::string config_with(const std::string& latent_dim, const std::string& base = "4") {
  return R"({"ae":{"sample_rate":800,"base_chunk_size":)" + base +
         R"(},"ttl":{"chunk_compress_factor":2,"latent_dim":)" + latent_dim + "}}";
}

}  // namespace

TEST_F(TtsEngine, EncodesAndPredictsTheDuration) {
  EXPECT_EQ(eng->sample_rate(), 800);
  auto enc = eng->indexer().encode("Hi", "en");
  ASSERT_TRUE(enc) << enc.error();
  const std::string prepared = "<en>Hi.</en>";
  ASSERT_EQ(enc->text_ids.shape(), (std::vector<std::int64_t>{1, 12}));
  for (std::size_t i = 0; i < prepared.size(); ++i) EXPECT_EQ(enc->text_ids.ints()[i], prepared[i]);
  EXPECT_EQ(enc->text_mask.shape(), (std::vector<std::int64_t>{1, 1, 12}));
  // Past the 256-entry table: -1.
  EXPECT_EQ(eng->indexer().id_of(U'\u00E9'), 0xE9);
  EXPECT_EQ(eng->indexer().id_of(U'\u3042'), -1);

  for (float speed : {1.0f, 1.5f, 0.5f}) {
    auto d = eng->predict_duration("Hi", "en", *style, speed);
    ASSERT_TRUE(d) << d.error();
    EXPECT_NEAR(*d, 0.6f / speed, 1e-5);
  }
  EXPECT_EQ(eng->predict_duration("Hi", "EN", *style, 1.0f), Result<float>(fail("invalid language: EN")));
}

TEST_F(TtsEngine, RendersNoiseRefinedByEveryStep) {
  count_runs();
  auto out = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.6f);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(*out);
  EXPECT_EQ((*out)->size(), 480u);  // trunc(0.6 × 800)
  EXPECT_NEAR(mean(**out), 8.0, 0.3);
  EXPECT_EQ(runs, (std::map<Graph, int>{{Graph::TextEncoder, 1}, {Graph::VectorEstimator, 8}, {Graph::Vocoder, 1}}));

  // No steps: the vocoder hears the raw noise.
  auto raw = eng->render_chunk("Hi", "en", *style, 0, cancel, 0.6f);
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->size(), 480u);
  EXPECT_NEAR(mean(**raw), 0.0, 0.3);

  // Two renderings differ (fresh noise); a reseeded generator repeats itself.
  engine::noise_generator().seed(7);
  auto a = eng->render_chunk("Hi", "en", *style, 1, cancel, 0.6f);
  engine::noise_generator().seed(7);
  auto b = eng->render_chunk("Hi", "en", *style, 1, cancel, 0.6f);
  auto c = eng->render_chunk("Hi", "en", *style, 1, cancel, 0.6f);
  ASSERT_TRUE(a && b && c && *a && *b && *c);
  EXPECT_EQ(**a, **b);
  EXPECT_NE(**a, **c);
}

TEST_F(TtsEngine, CutsTheVocoderOutputToTheDuration) {
  // 0.005 s: one latent frame (16 samples from the vocoder), cut to 4.
  auto shortest = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.005f);
  ASSERT_TRUE(shortest && *shortest);
  EXPECT_EQ((*shortest)->size(), 4u);
  // 0.61 s: 488 samples; a vocoder that answers fewer samples than wanted
  // is returned whole.
  auto longer = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.61f);
  ASSERT_TRUE(longer && *longer);
  EXPECT_EQ((*longer)->size(), 488u);
  eng->set_graph_runner([](Graph g, const onnx::Session& s, std::span<const onnx::NamedTensor> in) -> Result<onnx::Tensor> {
    if (g == Graph::Vocoder) return onnx::Tensor::f32({1, 3}, {1, 2, 3});
    return engine::run_session(g, s, in);
  });
  auto few = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.61f);
  ASSERT_TRUE(few && *few);
  EXPECT_EQ(**few, (std::vector<float>{1, 2, 3}));
}

TEST_F(TtsEngine, CancelStopsBeforeTheNextStepOrTheVocoder) {
  count_runs();
  cancel = true;
  auto before = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.6f);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(*before);
  EXPECT_EQ(runs, (std::map<Graph, int>{{Graph::TextEncoder, 1}}));

  cancel = false;
  runs.clear();
  count_runs({}, [this](Graph g, const onnx::NamedTensor* step) {
    if (g == Graph::VectorEstimator && step && step->tensor.floats().at(0) == 7.0f) cancel = true;
  });
  auto during = eng->render_chunk("Hi", "en", *style, 8, cancel, 0.6f);
  ASSERT_TRUE(during) << during.error();
  EXPECT_FALSE(*during);
  EXPECT_EQ(runs, (std::map<Graph, int>{{Graph::TextEncoder, 1}, {Graph::VectorEstimator, 8}}));
}

TEST_F(TtsEngine, SynthesizesChunksWithGapsBetween) {
  // Three chunks of about 200 characters each (the limit is 300).
  std::string text;
  for (char c : {'a', 'b', 'c'}) text += std::string(199, c) + ". ";
  count_runs({1.0f, 2.0f, 1.5f});
  auto out = eng->synthesize(text, "en", *style, 8, 1.0f, 0.3f);
  ASSERT_TRUE(out) << out.error();
  auto& [samples, total] = *out;
  EXPECT_NEAR(total, 5.1f, 1e-5);
  ASSERT_EQ(samples.size(), 800u + 240 + 1600 + 240 + 1200);
  auto zeros = [&](std::size_t from, std::size_t to) {
    return std::all_of(samples.begin() + from, samples.begin() + to, [](float v) { return v == 0.0f; });
  };
  EXPECT_TRUE(zeros(800, 1040));
  EXPECT_TRUE(zeros(2640, 2880));
  EXPECT_NEAR(mean(std::vector<float>(samples.begin(), samples.begin() + 800)), 8.0, 0.3);
  EXPECT_NEAR(mean(std::vector<float>(samples.begin() + 2880, samples.end())), 8.0, 0.3);
  EXPECT_EQ(runs[Graph::DurationPredictor], 3);
  EXPECT_EQ(runs[Graph::Vocoder], 3);

  // White space alone is one chunk of bare tags, rendered like any other.
  runs.clear();
  count_runs();
  auto blank = eng->synthesize("   ", "ko", *style, 8, 1.0f, 0.3f);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_NEAR(blank->second, 0.45f, 1e-5);  // "<ko></ko>": 9 characters
  EXPECT_EQ(blank->first.size(), 360u);
}

TEST_F(TtsEngine, RefusesDurationsThatAreNotPositiveAndFinite) {
  struct Case {
    float raw, speed;
    std::string want;
  };
  const Case cases[] = {{0.0f, 1.0f, "0"},
                        {-1.5f, 1.0f, "-1.5"},
                        {std::nanf(""), 1.0f, "NaN"},
                        {0.6f, 0.0f, "inf"},
                        {1e38f, 0.01f, "inf"}};
  for (const auto& c : cases) {
    count_runs({c.raw});
    EXPECT_EQ(eng->predict_duration("Hi", "en", *style, c.speed),
              Result<float>(fail("duration predictor returned " + c.want)));
  }
  // An empty output counts as 0; synthesize stops at the first failing chunk.
  eng->set_graph_runner([](Graph g, const onnx::Session& s, std::span<const onnx::NamedTensor> in) -> Result<onnx::Tensor> {
    if (g == Graph::DurationPredictor) return onnx::Tensor::f32({0}, {});
    return engine::run_session(g, s, in);
  });
  EXPECT_EQ(eng->synthesize("Hi", "en", *style, 8, 1.0f, 0.3f).error(), "duration predictor returned 0");
}

TEST_F(TtsEngineLoad, ConfigurationErrors) {
  struct Case {
    std::string config;
    std::string want;  // the error starts with this
  };
  const Case cases[] = {
      {R"({"ae":{"sample_rate":800,"base_chunk_size":4},"ttl":{"chunk_compress_factor":2}})",
       "missing field `latent_dim`"},
      {config_with("1.5"), "invalid type: floating point `1.5`"},
      {config_with("\"4\""), "invalid type: string \"4\""},
      {config_with("2147483648"), "invalid value: integer `2147483648`"},
      {R"({"ae":{"sample_rate":800,"base_chunk_size":4}})", "missing field `ttl`"},
      {"not json", "expected"},
  };
  for (const auto& c : cases) {
    set_config(c.config);
    auto e = SupertonicEngine::load(onnx_dir());
    ASSERT_FALSE(e) << c.config;
    EXPECT_TRUE(e.error().starts_with(c.want)) << c.config << " -> " << e.error();
  }
  fs::remove(onnx_dir() / "tts.json");
  auto missing = SupertonicEngine::load(onnx_dir());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read tts.json: No such file or directory");
}

TEST_F(TtsEngineLoad, AZeroChunkSizeLoadsButCannotRender) {
  set_config(config_with("2", "0"));
  auto e = SupertonicEngine::load(onnx_dir());
  ASSERT_TRUE(e) << e.error();
  auto style = voice_style::load_voice_style(home.root() / "model" / "voice_styles" / "F5.json");
  ASSERT_TRUE(style) << style.error();
  std::atomic<bool> cancel{false};
  EXPECT_EQ(e->render_chunk("Hi", "en", *style, 8, cancel, 0.6f).error(), "invalid chunk size from config");
}

TEST_F(TtsEngineLoad, MissingFilesNameWhatFailed) {
  write_file(onnx_dir() / "unicode_indexer.json", "[1, 2, \"x\"]");
  auto bad_table = SupertonicEngine::load(onnx_dir());
  ASSERT_FALSE(bad_table);
  EXPECT_TRUE(bad_table.error().starts_with("invalid type: string \"x\"")) << bad_table.error();
  fs::remove(onnx_dir() / "unicode_indexer.json");
  EXPECT_EQ(SupertonicEngine::load(onnx_dir()).error(), "read unicode_indexer.json: No such file or directory");

  copy_tts_fixture(home.root() / "model");
  fs::remove(onnx_dir() / "vocoder.onnx");
  auto no_vocoder = SupertonicEngine::load(onnx_dir());
  ASSERT_FALSE(no_vocoder);
  EXPECT_TRUE(no_vocoder.error().starts_with("load vocoder.onnx: ")) << no_vocoder.error();
}

TEST(TtsVoiceStyle, ShapesAndRefusals) {
  TempHome home;
  auto voice = [&](const std::string& ttl) {
    write_file(home.root() / "v.json", R"({"style_ttl":)" + ttl +
                                           R"(,"style_dp":{"dims":[1,1,2],"data":[[[0.5,0.25]]]},"other":1})");
    return voice_style::load_voice_style(home.root() / "v.json");
  };
  auto ok = voice(R"({"dims":[2,1,2],"data":[[[1,2]],[[3,4]]],"extra":"x"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->ttl.shape(), (std::vector<std::int64_t>{2, 1, 2}));
  EXPECT_EQ(ok->ttl.floats(), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(ok->dp.floats(), (std::vector<float>{0.5f, 0.25f}));

  struct Case {
    std::string ttl, want;
  };
  const Case cases[] = {
      {R"({"dims":[1,2],"data":[[[1,2]]]})", "voice style expected 3 dims, got 2"},
      {R"({"dims":[1,1,1,2],"data":[[[1,2]]]})", "voice style expected 3 dims, got 4"},
      {R"({"dims":[1,1,3],"data":[[[1,2]]]})", "shape [1, 1, 3] needs 3 values, got 2"},
      {R"({"dims":[2147483648,2147483648,2147483648],"data":[]})",
       "shape [2147483648, 2147483648, 2147483648] is too large"},
      {R"({"dims":[4294967296,4294967296,0],"data":[]})", "shape [4294967296, 4294967296, 0] is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(voice(c.ttl).error(), c.want) << c.ttl;

  auto negative = voice(R"({"dims":[1,-1,2],"data":[]})");
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().starts_with("invalid value: integer `-1`")) << negative.error();
  auto missing = voice(R"({"dims":[1,1,2]})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `data`")) << missing.error();
  EXPECT_EQ(voice_style::load_voice_style(home.root() / "none.json").error(),
            "read voice style: No such file or directory");
}
