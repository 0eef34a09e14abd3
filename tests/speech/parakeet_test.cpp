// The offline transducer recognizer and the Parakeet engine on tiny bundles.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/commands/speech_seams.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/speech/nemotron/model.hpp"
#include "modules/speech/parakeet/inference.hpp"
#include "modules/speech/parakeet/lifecycle.hpp"
#include "modules/speech/parakeet/model.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "speech/speech_bundles.hpp"
#include "speech/speech_fixture.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;
namespace mm = model_memory;
using parakeet::inference::Word;
using parakeet::inference::words_from_tokens;

namespace {

const std::string W = "\u2581";

}  // namespace

TEST(ParakeetWords, FromTokens) {
  struct Case {
    std::vector<std::string> tokens;
    std::vector<float> times;
    std::vector<Word> words;
  };
  const std::vector<Case> cases = {
      {{W + "Hel", "lo", W + "world", "."}, {0.32f, 0.48f, 0.80f, 1.12f}, {{"Hello", 0.32f, 0.48f}, {"world.", 0.80f, 1.12f}}},
      {{"lo", W + "x"}, {0.1f, 0.2f}, {{"lo", 0.1f, 0.1f}, {"x", 0.2f, 0.2f}}},          // no mark: still a word
      {{W + "a", "b", "c"}, {0.5f, 0.6f}, {{"abc", 0.5f, 0.0f}}},                          // a missing time is 0
      {{W, W + "a"}, {0.1f, 0.2f}, {{"a", 0.2f, 0.2f}}},                                 // a lone mark is dropped
      {{W + W + "b", " "}, {0.3f, 0.4f}, {{"b ", 0.3f, 0.4f}}},                          // texts are not trimmed
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_from_tokens(c.tokens, c.times), c.words) << c.tokens.size();
}

TEST(ParakeetBundle, FindOnnxPrefersInt8PerPrefix) {
  TempHome home;
  const auto dir = home.root() / "b";
  fs::create_directories(dir);
  for (const char* name : {"encoder.onnx", "encoder.int8.onnx", "decoder.onnx", "joiner.int8.onnx", "joiner.onnx",
                           "encoder.txt", "notes-decoder.onnx.bak"})
    std::ofstream(dir / name) << "x";
  EXPECT_EQ(parakeet::model::find_onnx(dir, "encoder")->filename(), "encoder.int8.onnx");
  EXPECT_EQ(parakeet::model::find_onnx(dir, "decoder")->filename(), "decoder.onnx");
  EXPECT_EQ(parakeet::model::find_onnx(dir, "joiner")->filename(), "joiner.int8.onnx");
  fs::remove(dir / "joiner.int8.onnx");
  fs::remove(dir / "joiner.onnx");
  EXPECT_EQ(parakeet::model::find_onnx(dir, "joiner").error(), "bundle missing joiner .onnx");
  EXPECT_TRUE(parakeet::model::find_onnx(dir / "none", "joiner").error().starts_with("read bundle dir: "));
}

TEST(ParakeetRecognizer, DecodesTextTokensAndTimes) {
  TempHome home;
  // The int8 graphs are taken; the other copies are garbage.
  const auto dir = home.root() / "b";
  make_parakeet_bundle(dir, {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx"});
  for (const char* name : {"encoder.onnx", "decoder.onnx", "joiner.onnx"}) std::ofstream(dir / name) << "garbage";
  auto model = parakeet::model::OfflineModel::load(dir);
  ASSERT_TRUE(model) << model.error();
  auto r = (*model)->run(noise(32000));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "Hello world.");
  EXPECT_EQ(r->tokens, (std::vector<std::string>{W + "Hel", "lo", W + "world", "."}));
  // Encoder frames 8, 12, 20, 28 x 4 feature frames x 10 ms.
  EXPECT_EQ(r->times, (std::vector<float>{0.32f, 0.48f, 0.80f, 1.12f}));
  // Too short for the schedule: the first frames only.
  auto short_run = (*model)->run(noise(2000));
  ASSERT_TRUE(short_run);
  EXPECT_EQ(short_run->text, "");
  EXPECT_TRUE((*model)->run({})->tokens.empty());
}

TEST(ParakeetRecognizer, NormalisedFeaturesMatchTheNumpyReference) {
  std::ifstream in(engine_fixture("mel-oracle.bin"), std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<float> samples(16000), mel(128 * 101), norm(80 * 101);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  in.read(reinterpret_cast<char*>(mel.data()), static_cast<std::streamsize>(mel.size() * 4));
  in.read(reinterpret_cast<char*>(norm.data()), static_cast<std::streamsize>(norm.size() * 4));
  ASSERT_TRUE(in);
  const auto fb = speechpack::audio::create_mel_filterbank(512, 80, 16000);
  auto ours = speechpack::offline::normalized_features(fb, samples);
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->rows, 80u);
  ASSERT_EQ(ours->cols, 101u);
  for (std::size_t i = 0; i < norm.size(); ++i)
    ASSERT_NEAR(ours->data[i], norm[i], 1e-4 * std::max(1.0f, std::abs(norm[i]))) << i;
}

TEST(ParakeetRecognizer, BundlesThatDoNotFitAreRefused) {
  TempHome home;
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> spoil;
    std::string reason;  // the line on standard error, after "[korvale parakeet] "
  };
  const std::vector<Case> cases = {
      {"narrow joiner", [](const fs::path& d) { make_parakeet_bundle(d, {"encoder.onnx", "decoder.onnx", "joiner.onnx"}, "parakeet-joiner-narrow.onnx"); },
       "Config error: joiner gives 4 logits for 5 tokens"},
      {"decoder as encoder",
       [](const fs::path& d) { fs::copy_file(engine_fixture("parakeet-decoder.onnx"), d / "encoder.onnx", fs::copy_options::overwrite_existing); },
       "Config error: encoder input count is 4, expected 2"},
      {"features of 128 bins",
       [](const fs::path& d) { fs::copy_file(engine_fixture("nemotron-encoder.onnx"), d / "encoder.onnx", fs::copy_options::overwrite_existing); },
       "Config error: encoder input count is 5, expected 2"},
      {"encoder as decoder",
       [](const fs::path& d) { fs::copy_file(engine_fixture("parakeet-encoder.onnx"), d / "decoder.onnx", fs::copy_options::overwrite_existing); },
       "Config error: decoder input count is 2, expected 4"},
  };
  for (const auto& c : cases) {
    const auto dir = home.root() / "spoiled";
    fs::remove_all(dir);
    make_parakeet_bundle(dir);
    c.spoil(dir);
    ::testing::internal::CaptureStderr();
    auto m = parakeet::model::OfflineModel::load(dir);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error(), "load parakeet: SherpaOnnxCreateOfflineRecognizer failed") << c.what;
    EXPECT_EQ(err, "[korvale parakeet] " + c.reason + "\n") << c.what;
  }
  const auto dir = home.root() / "no-tokens";
  make_parakeet_bundle(dir);
  fs::remove(dir / "tokens.txt");
  EXPECT_EQ(parakeet::model::OfflineModel::load(dir).error(), "bundle missing tokens.txt");
}

namespace {

class ParakeetApp : public SpeechFixture {
 protected:
  void SetUp() override {
    SpeechFixture::SetUp();
    seed_catalog(Json::array({stt("tiny", "whisper-cpp"), stt("pa", "sherpa-onnx"), stt("pb", "sherpa-onnx"),
                              stt("pbad", "sherpa-onnx"), stt("nm", "speechpack")}));
    make_parakeet_bundle(models() / "pa-bundle");
    make_parakeet_bundle(models() / "pb-bundle");
    make_parakeet_bundle(models() / "pbad-bundle");
    std::ofstream(models() / "pbad-bundle" / "joiner.onnx", std::ios::trunc) << "garbage";
    make_nemotron_bundle(models() / "nm-bundle");
  }
  static parakeet::state::ParakeetState& slot(const fw::AppHandle& app) {
    return app.state<parakeet::state::ParakeetState>()->get();
  }
  std::vector<std::string> load_events() {
    std::vector<std::string> out;
    for (auto& e : events("model://load-")) out.push_back(e.name + " " + util::to_json_compact(e.payload));
    return out;
  }
  static std::string ev(const char* kind, const char* id) {
    return fmt::format(R"(model://load-{} {{"runtime":"parakeet","model":"{}"}})", kind, id);
  }
};

}  // namespace

TEST_F(ParakeetApp, TranscribesAndSwitchesModels) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto r = parakeet::inference::transcribe_timestamped(app, "pa", noise(32000));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->first, "Hello world.");
    EXPECT_EQ(r->second, (std::vector<Word>{{"Hello", 0.32f, 0.48f}, {"world.", 0.80f, 1.12f}}));
    EXPECT_EQ(load_events(), (std::vector<std::string>{ev("start", "pa"), ev("done", "pa")}));

    // Model B while A is in use: B is loaded, A goes when its user lets go.
    clear_events();
    auto a = parakeet::model::recognizer_for(app, "pa", true);
    ASSERT_TRUE(a);
    EXPECT_TRUE(load_events().empty());
    const auto destroyed = parakeet::model::OfflineModel::destroyed().load();
    ASSERT_TRUE(parakeet::inference::transcribe_timestamped(app, "pb", noise(100)));
    EXPECT_EQ(load_events(), (std::vector<std::string>{ev("start", "pb"), ev("done", "pb")}));
    EXPECT_EQ(slot(app).resident_model(), "pb");
    EXPECT_EQ(parakeet::model::OfflineModel::destroyed().load(), destroyed);
    a->reset();
    EXPECT_EQ(parakeet::model::OfflineModel::destroyed().load(), destroyed + 1);

    // A broken bundle: the load's text, and the previous model stays.
    clear_events();
    ::testing::internal::CaptureStderr();
    auto bad = parakeet::inference::transcribe_timestamped(app, "pbad", noise(100));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "load parakeet: SherpaOnnxCreateOfflineRecognizer failed");
    EXPECT_TRUE(err.starts_with("[korvale parakeet] ONNX Runtime error: ")) << err;
    EXPECT_EQ(slot(app).resident_model(), "pb");
    EXPECT_EQ(load_events(), (std::vector<std::string>{ev("start", "pbad")}));

    // Unknown ids, a Whisper id, a bundle whose tokens went away.
    EXPECT_EQ(parakeet::model::recognizer_for(app, "tiny", true).error(), "unknown parakeet model: tiny");
    EXPECT_EQ(parakeet::model::recognizer_for(app, "nm", true).error(), "unknown parakeet model: nm");
    fs::remove(models() / "pb-bundle" / "tokens.txt");
    EXPECT_EQ(parakeet::inference::transcribe_timestamped(app, "pb", noise(100)).error(),
              "Parakeet model not installed — download one in Settings → Voice.");
  });
}

TEST_F(ParakeetApp, ParakeetAndNemotronUnloadEachOther) {
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(parakeet::model::recognizer_for(app, "pa", false));
    ASSERT_TRUE(nemotron::model::loaded_model(app, "nm", "auto", false));
    EXPECT_EQ(slot(app).resident_model(), std::nullopt);
    ASSERT_TRUE(parakeet::model::recognizer_for(app, "pa", false));
    EXPECT_EQ(app.state<nemotron::state::NemotronState>()->get().resident_model(), std::nullopt);
    EXPECT_EQ(slot(app).resident_model(), "pa");
  });
}

TEST_F(ParakeetApp, Preload) {
  run_on_worker([&](const fw::AppHandle& app) {
    mm::set_stt_preload_pause(app, [&] { mm::CANCEL_STT_PRELOAD(app).store(true); });
    ASSERT_TRUE(parakeet::preload_model(app, "pa"));
    EXPECT_EQ(load_events(), (std::vector<std::string>{ev("start", "pa")}));
    EXPECT_EQ(slot(app).resident_model(), std::nullopt);

    clear_events();
    mm::set_stt_preload_pause(app, [] {});
    ASSERT_TRUE(parakeet::preload_model(app, "pa"));
    EXPECT_EQ(load_events(), (std::vector<std::string>{ev("start", "pa"), ev("done", "pa")}));
    EXPECT_EQ(slot(app).resident_model(), "pa");

    clear_events();
    ASSERT_TRUE(parakeet::preload_model(app, "pa"));
    EXPECT_TRUE(load_events().empty());
  });
}

TEST_F(ParakeetApp, TheTranscriptionSeamsReachBothEngines) {
  seed_settings({{"mode", "local"}, {"whisper_model", "pa"}});
  run_on_worker([&](const fw::AppHandle& app) {
    korvale_lib::commands::install_speech_seams(app);
    auto out = whisper::pipeline::transcribe(app, {noise(32000), 16000}, {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, "Hello world.");
    ASSERT_EQ(out->words.size(), 2u);
    EXPECT_EQ(out->words[1].text, "world.");

    auto stream_model = nemotron::stream::loaded_model(app, "nm", "de-DE", true);
    ASSERT_TRUE(stream_model) << stream_model.error();
    auto locked = (*stream_model)->lock();
    EXPECT_EQ(locked->decode_full(noise(8000)).value(), "Hello world,");
    EXPECT_EQ(slot(app).resident_model(), std::nullopt);  // the Nemotron load emptied it
  });
}
