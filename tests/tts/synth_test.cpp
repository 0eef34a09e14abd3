// The engine cache, one-shot synthesis and the WAV writer, with the fixture
// model installed in a temporary application-data folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <future>
#include <thread>

#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/tts/synth.hpp"
#include "support/app_fixture.hpp"
#include "support/irregular_file_kinds.hpp"
#include "tts/tts_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace synth = tts::synth;
namespace fs = std::filesystem;

namespace {

class TtsCache : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<model_catalog::ModelCatalogState>();
    b.manage<tts::types::TtsState>();
  }
  fs::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  void install(const std::string& folder = "supertonic-3") { copy_tts_fixture(data() / "models" / folder); }
  void settings(const Json& doc) { write_file(data() / "settings.json", doc.dump()); }
  void catalog(const std::vector<std::pair<std::string, std::string>>& rows) {
    Json all = Json::array();
    int order = 0;
    for (auto& [id, file] : rows)
      all.push_back({{"id", id}, {"category", "tts"}, {"runtime", "supertonic-onnx"}, {"label", id}, {"family", "S"},
                     {"file", file}, {"url", "https://hub.example/x"}, {"approx_bytes", 5}, {"sort_order", order++}});
    write_file(data() / "model-catalog.json", all.dump());
  }
  static tts::types::TtsState& state(const fw::AppHandle& app) { return app.state<tts::types::TtsState>()->get(); }
  std::vector<std::string> loads() {
    std::vector<std::string> out;
    for (auto& e : events("model://load-"))
      out.push_back(e.name.substr(13) + " " + e.payload["runtime"].get<std::string>() + " " +
                    e.payload["model"].get<std::string>());
    return out;
  }
};

}  // namespace

TEST_F(TtsCache, LoadsOncePerModelAndDropsTheOldOneFirst) {
  install();
  install("other-dir");
  catalog({{"supertonic-3", "supertonic-3"}, {"other", "other-dir"}});
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.idle(), std::nullopt);
    ASSERT_TRUE(synth::synthesize(app, s, "Hi"));
    auto first_idle = s.idle();
    ASSERT_TRUE(first_idle);
    ASSERT_TRUE(synth::synthesize(app, s, "Hi"));
    EXPECT_EQ(loads(), (std::vector<std::string>{"start tts supertonic-3", "done tts supertonic-3"}));
    EXPECT_EQ(s.resident_model(), "supertonic-3");

    // Another model: the old engine is gone before the new load starts.
    settings({{"tts_model", "other"}});
    clear_events();
    std::optional<std::string> resident_during_load = "unset";
    s.engine_loader = [&](const fs::path& folder) {
      resident_during_load = s.resident_model();
      return tts_engine::engine::SupertonicEngine::load(folder);
    };
    ASSERT_TRUE(synth::synthesize(app, s, "Hi"));
    EXPECT_EQ(resident_during_load, std::nullopt);
    EXPECT_EQ(s.resident_model(), "other");
    EXPECT_EQ(loads(), (std::vector<std::string>{"start tts other", "done tts other"}));

    // A failing load leaves nothing resident and sends no load-done.
    settings({{"tts_model", "supertonic-3"}});
    clear_events();
    s.engine_loader = [](const fs::path&) -> Result<tts_engine::engine::SupertonicEngine> { return fail("bad graph"); };
    EXPECT_EQ(synth::synthesize(app, s, "Hi").error(), "load tts engine: bad graph");
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(loads(), std::vector<std::string>{"start tts supertonic-3"});
  });
}

TEST_F(TtsCache, ModelChoiceSpeedAndMissingFiles) {
  install();
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    // "Hi" lasts 0.6 s at speed 1: speeds are clamped to 0.5 … 2.0.
    struct Case {
      float speed;
      std::size_t samples;
    };
    for (auto c : {Case{3.0f, 240}, Case{0.1f, 960}, Case{1.0f, 480}}) {
      settings({{"tts_speed", c.speed}, {"tts_model", "not-in-catalogue"}});
      auto out = synth::synthesize(app, s, "Hi");
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->first.size(), c.samples) << c.speed;
      EXPECT_EQ(out->second, 800u);
    }
    EXPECT_EQ(s.resident_model(), "supertonic-3");

    // Files removed while resident: refused, the engine stays.
    fs::remove(data() / "models" / "supertonic-3" / "onnx" / "vocoder.onnx");
    EXPECT_EQ(synth::synthesize(app, s, "Hi").error(), std::string(synth::kNotInstalled));
    EXPECT_EQ(s.resident_model(), "supertonic-3");

    // A voice that is no plain name is refused before anything is read or loaded.
    s.unload();
    clear_events();
    auto bad_voice = synth::preview(app, s, "../M1", 1.0f);
    ASSERT_FALSE(bad_voice);
    EXPECT_TRUE(bad_voice.error().starts_with("invalid id")) << bad_voice.error();
    EXPECT_TRUE(loads().empty());

    // Neither the configured nor the built-in model in the catalogue (read
    // once per app, so this comes last).
    catalog({{"else", "else-dir"}});
    settings({{"tts_model", "x"}});
    EXPECT_EQ(synth::synthesize(app, s, "Hi").error(), "unknown tts model: x");
  });
}

TEST_F(TtsCache, UnloadDuringASynthesisLetsItFinish) {
  install();
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    s.engine_loader = [&](const fs::path& folder) -> Result<tts_engine::engine::SupertonicEngine> {
      auto e = tts_engine::engine::SupertonicEngine::load(folder);
      if (!e) return e;
      e->set_graph_runner([&](tts_engine::engine::Graph g, const engines::onnx::Session& session,
                              std::span<const engines::onnx::NamedTensor> in) {
        if (g == tts_engine::engine::Graph::Vocoder) s.unload();
        return tts_engine::engine::run_session(g, session, in);
      });
      return e;
    };
    auto out = synth::synthesize(app, s, "Hi");
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(out->first.empty());
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.idle(), std::nullopt);
  });
}

TEST_F(TtsCache, ReadsAnswerDuringASlowLoad) {
  install();
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> loading{false};
    s.engine_loader = [&](const fs::path& folder) {
      loading = true;
      gate.wait();
      return tts_engine::engine::SupertonicEngine::load(folder);
    };
    std::thread speaker([&] { EXPECT_TRUE(synth::synthesize(app, s, "Hi")); });
    ASSERT_TRUE(eventually([&] { return loading.load(); }));
    EXPECT_EQ(s.resident_model(), std::nullopt);
    EXPECT_FALSE(s.is_loaded());
    EXPECT_EQ(s.idle(), std::nullopt);
    s.unload();
    release.set_value();
    speaker.join();
    // The unload during the load keeps that engine from staying.
    EXPECT_FALSE(s.is_loaded());
  });
}

TEST(TtsWav, HeaderValuesAndAReadBack) {
  TempHome home;
  const fs::path path = home.root() / "out.wav";
  const std::vector<float> samples = {1.5f, -1.0f, 0.0f, 0.99999f, -0.5f, -2.0f, std::nanf("")};
  ASSERT_TRUE(synth::write_wav(path, samples, 800));
  const std::string bytes = slurp_file(path);
  ASSERT_EQ(bytes.size(), 44u + 14);
  const std::string golden("RIFF\x32\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x20\x03\x00\x00"
                           "\x40\x06\x00\x00\x02\x00\x10\x00"
                           "data\x0e\x00\x00\x00",
                           44);
  EXPECT_EQ(bytes.substr(0, 44), golden);
  std::vector<std::int16_t> values(7);
  std::memcpy(values.data(), bytes.data() + 44, 14);
  EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32767, 0, 32766, -16383, -32767, 0}));

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 800);
  EXPECT_EQ(info.frames, 7);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sf_close(f);

  EXPECT_TRUE(synth::write_wav(home.root() / "none" / "x.wav", samples, 800).error().starts_with("create wav: "));
}

// Something other than a regular file at the WAV's path answers at once
// (never waited on, never written into); with it gone the next write works.
TEST(TtsWav, NoRegularFileAtThePathIsRefusedAtOnce) {
  TempHome home;
  const fs::path path = home.root() / "out.wav";
  const std::vector<float> samples = {0.5f, -0.5f};
  for (const auto kind : irregular_kinds()) {
    SCOPED_TRACE(irregular_name(kind));
    ASSERT_TRUE(put_irregular(path, kind));
    auto r = answer_within<Result<void>>([path, samples] { return synth::write_wav(path, samples, 800); });
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(*r, Result<void>(fail(std::string("create wav: ") +
                                    (kind == IrregularKind::folder ? "Is a directory" : "not a regular file"))));
    remove_irregular(path);
    ASSERT_TRUE(synth::write_wav(path, samples, 800));
    EXPECT_EQ(slurp_file(path).size(), 44u + 4);
    fs::remove(path);
  }
}
