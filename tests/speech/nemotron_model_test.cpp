// The resident Nemotron model: loading a folder, the slot, the preload.
#include <gtest/gtest.h>

#include "modules/models/model_memory/model_memory.hpp"
#include "modules/speech/nemotron/lifecycle.hpp"
#include "modules/speech/nemotron/model.hpp"
#include "modules/speech/whisper/engine.hpp"
#include "speech/speech_bundles.hpp"
#include "speech/speech_fixture.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace mm = model_memory;

namespace {

class NemotronApp : public SpeechFixture {
 protected:
  void SetUp() override {
    SpeechFixture::SetUp();
    seed_catalog(Json::array({stt("tiny", "whisper-cpp"), stt("nm", "speechpack"), stt("nm2", "speechpack"),
                              stt("nm-sym", "speechpack"), stt("nm-noenc", "speechpack"), stt("gone", "speechpack")}));
    make_nemotron_bundle(models() / "nm-bundle");
    make_nemotron_bundle(models() / "nm2-bundle", NemotronEncoder::single);
    make_nemotron_bundle(models() / "nm-sym-bundle", NemotronEncoder::symbolic);
    make_nemotron_bundle(models() / "nm-noenc-bundle", NemotronEncoder::none);
  }
  static nemotron::state::NemotronState& slot(const fw::AppHandle& app) {
    return app.state<nemotron::state::NemotronState>()->get();
  }
  std::vector<std::string> load_events() {
    std::vector<std::string> out;
    for (auto& e : events("model://load-")) out.push_back(e.name + " " + util::to_json_compact(e.payload));
    return out;
  }
};

const std::string kStart = R"(model://load-start {"runtime":"nemotron","model":"nm"})";
const std::string kDone = R"(model://load-done {"runtime":"nemotron","model":"nm"})";

}  // namespace

TEST_F(NemotronApp, LoadsOnceSharesTheInstanceAndTranscribes) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto a = nemotron::model::loaded_model(app, "nm", "de-DE", true);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStart, kDone}));
    EXPECT_EQ(slot(app).resident_model(), "nm");
    EXPECT_TRUE(slot(app).idle());
    // The locale became the prompt at load; a second call shares the model
    // and ignores its locale.
    auto b = nemotron::model::loaded_model(app, "nm", "fr-FR", true);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(load_events().size(), 2u);
    EXPECT_EQ((*b)->lock().recognizer.target_lang(), 9);

    {
      std::lock_guard lock((*a)->mutex());
      EXPECT_EQ((*a)->decode_full(noise(8000)).value(), "Hello world,");
      (*a)->recognizer().reset();
      ASSERT_TRUE((*a)->feed_chunk(noise(8960)));
      EXPECT_EQ((*a)->recognizer().get_transcript(), "Hello world,");
    }

    // Another model, silently: it replaces the first in the slot, while the
    // holders of the first keep theirs.
    clear_events();
    auto c = nemotron::model::loaded_model(app, "nm2", "de", false);
    ASSERT_TRUE(c) << c.error();
    EXPECT_TRUE(load_events().empty());
    EXPECT_EQ(slot(app).resident_model(), "nm2");
    EXPECT_EQ(a->use_count(), 2);  // a and b
    EXPECT_FALSE((*c)->lock().recognizer.target_lang());  // single-language: no prompt
  });
}

TEST_F(NemotronApp, FailuresKeepTheResidentModel) {
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(nemotron::model::loaded_model(app, "nm", "auto", true));
    clear_events();
    const auto folder = models().string();
    struct Case {
      const char* id;
      std::string expect;
    };
    for (const auto& c : {
             Case{"tiny", "unknown nemotron model: tiny"},
             Case{"nope", "unknown nemotron model: nope"},
             Case{"gone", "Streaming speech model not installed — download one in Settings → Voice."},
             Case{"nm-noenc", "nemotron load: Config error: Missing encoder.onnx in " + folder + "/nm-noenc-bundle"},
             Case{"nm-sym", "nemotron load: Config error: symbolic dimension in cache_last_channel"},
         }) {
      auto r = nemotron::model::loaded_model(app, c.id, "auto", true);
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error(), c.expect);
      EXPECT_EQ(slot(app).resident_model(), "nm") << c.id;
    }
    // Only the two failed loads announced a start, and nothing finished.
    EXPECT_EQ(load_events(), (std::vector<std::string>{
                                  R"(model://load-start {"runtime":"nemotron","model":"nm-noenc"})",
                                  R"(model://load-start {"runtime":"nemotron","model":"nm-sym"})"}));
    // A folder with the tokenizer but no encoder counts as installed.
    EXPECT_TRUE(nemotron::lifecycle::is_installed(app, model_catalog::stt(app)[4]));
  });
}

TEST_F(NemotronApp, LoadingUnloadsTheWhisperModel) {
  std::filesystem::copy_file(engine_fixture("tiny-whisper.bin"), models() / "ggml-tiny.bin");
  run_on_worker([&](const fw::AppHandle& app) {
    auto& whisper = app.state<whisper::types::WhisperState>()->get();
    ASSERT_TRUE(whisper.slot.load("tiny", nullptr, [&] { return whisper::engine::load_model(app, "tiny"); }));
    std::weak_ptr<engines::whisper::Context> ctx = whisper.slot.resident("tiny");
    ASSERT_TRUE(nemotron::model::loaded_model(app, "nm", "auto", false));
    EXPECT_EQ(whisper.resident_model(), std::nullopt);
    EXPECT_TRUE(ctx.expired());
    EXPECT_EQ(slot(app).resident_model(), "nm");
  });
}

TEST_F(NemotronApp, Preload) {
  run_on_worker([&](const fw::AppHandle& app) {
    // A cancel during the pause: load-start only, nothing loaded.
    mm::set_stt_preload_pause(app, [&] { mm::CANCEL_STT_PRELOAD(app).store(true); });
    ASSERT_TRUE(nemotron::preload_model(app, "nm", "auto"));
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStart}));
    EXPECT_EQ(slot(app).resident_model(), std::nullopt);
    EXPECT_FALSE(mm::CANCEL_STT_PRELOAD(app).load());

    clear_events();
    mm::set_stt_preload_pause(app, [] {});
    ASSERT_TRUE(nemotron::preload_model(app, "nm", "auto"));
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStart, kDone}));
    EXPECT_EQ(slot(app).resident_model(), "nm");

    // Already resident: nothing.
    clear_events();
    ASSERT_TRUE(nemotron::preload_model(app, "nm", "auto"));
    EXPECT_TRUE(load_events().empty());

    // A failed load: its error, and no load-done.
    clear_events();
    auto r = nemotron::preload_model(app, "nm-sym", "auto");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "nemotron load: Config error: symbolic dimension in cache_last_channel");
    EXPECT_EQ(load_events(), (std::vector<std::string>{R"(model://load-start {"runtime":"nemotron","model":"nm-sym"})"}));
  });
}
