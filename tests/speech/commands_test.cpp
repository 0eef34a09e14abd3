// The speech-model commands against a loopback model hub.
#include <gtest/gtest.h>

#include <thread>

#include "modules/speech/whisper/download.hpp"
#include "modules/speech/whisper/models.hpp"
#include "speech/speech_fixture.hpp"
#include "support/bundle.hpp"
#include "support/model_hub.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace wd = whisper::download;

namespace {

class SpeechCommands : public SpeechFixture {
 protected:
  void SetUp() override {
    SpeechFixture::SetUp();
    hub.put("/tiny.bin", std::string(5000, 't'));
    hub.put("/pk.tar.bz2", make_tar_bz2({{"pk-bundle", "", BundleEntry::Type::Dir},
                                         {"pk-bundle/tokens.txt", "a b c"},
                                         {"pk-bundle/model.onnx", "weights"}}));
    Json disabled = stt("off");
    disabled["enabled"] = false;
    seed_catalog(Json::array({stt("tiny", "whisper-cpp", 5000, false, hub.url("/tiny.bin")),
                              stt("pk", "sherpa-onnx", 2000, false, hub.url("/pk.tar.bz2")), disabled}));
  }
  whisper::types::WhisperState& state(const fw::AppHandle& app) {
    return app.state<whisper::types::WhisperState>()->get();
  }
  // A stand-in model in a slot (only its id and lifetime matter here).
  template <class T>
  static Result<std::shared_ptr<T>> stand_in(std::shared_ptr<int> owner) {
    return std::shared_ptr<T>(owner, nullptr);
  }
  ModelHub hub;
};

}  // namespace

TEST_F(SpeechCommands, DownloadsAFileAndABundle) {
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(wd::whisper_download_model(app, state(app), "tiny"));
    EXPECT_EQ(slurp(models() / "ggml-tiny.bin"), std::string(5000, 't'));
    auto names = event_names("whisper://");
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "whisper://download/progress");
    EXPECT_EQ(names[names.size() - 2], "whisper://download/done");
    EXPECT_EQ(names.back(), "whisper://changed");
    EXPECT_EQ(named("whisper://changed")[0].payload, "tiny");
    clear_events();

    ASSERT_TRUE(wd::whisper_download_model(app, state(app), "pk"));
    EXPECT_EQ(slurp(models() / "pk-bundle" / "tokens.txt"), "a b c");
    EXPECT_EQ(named("whisper://download/extracting").size(), 1u);
    EXPECT_EQ(wd::whisper_installed_models(app), Result<std::vector<std::string>>(std::vector<std::string>{"tiny", "pk"}));
    clear_events();

    // Already there: null at once, no events, the slot free again.
    ASSERT_TRUE(wd::whisper_download_model(app, state(app), "tiny"));
    ASSERT_TRUE(wd::whisper_download_model(app, state(app), "pk"));
    EXPECT_TRUE(events("whisper://").empty());
    EXPECT_FALSE(state(app).downloading);
  });
}

TEST_F(SpeechCommands, OneDownloadAtATimeAndAStaleCancelIsForgotten) {
  hub.next("/tiny.bin", [](HttpResponse& r) { r.delay_head = 400ms; });
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(wd::whisper_cancel_download(state(app)));  // nothing running
    Result<void> first;
    std::thread t([&] { first = wd::whisper_download_model(app, state(app), "tiny"); });
    ASSERT_TRUE(eventually([&] { return !hub.requests("/tiny.bin").empty(); }));
    EXPECT_EQ(wd::whisper_download_model(app, state(app), "pk"), Result<void>(fail("dlerr:busy:already in progress")));
    t.join();
    EXPECT_TRUE(first) << first.error();
    EXPECT_TRUE(std::filesystem::exists(models() / "ggml-tiny.bin"));
    EXPECT_FALSE(state(app).downloading);
  });
}

TEST_F(SpeechCommands, AnUncataloguedIdUsesTheBuiltInAddress) {
  const std::string path = "/ggerganov/whisper.cpp/resolve/main/ggml-zz.bin";
  hub.put(path, std::string(20000, 'z'));
  // Twenty pieces 100 ms apart: the status is read within the two seconds
  // the download lasts, also on a slow machine.
  hub.next(path, [](HttpResponse& r) {
    r.trickle = 1000;
    r.trickle_delay = 100ms;
  });
  seed_settings({{"whisper_model", "zz"}});
  run_on_worker([&](const fw::AppHandle& app) {
    Result<void> done;
    std::thread t([&] { done = wd::whisper_download_model(app, state(app), "zz"); });
    ASSERT_TRUE(eventually([&] {
      auto p = wd::whisper_partial(app, "zz");
      return p && *p && **p > 0;
    }));
    auto status = wd::whisper_status(app, state(app));
    ASSERT_TRUE(status) << status.error();
    Json j = status->to_json();
    EXPECT_EQ(j["downloading"], true);
    EXPECT_EQ(j["download_progress"]["total"], nullptr);
    EXPECT_GT(j["download_progress"]["received"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(j["partial_bytes"], nullptr);
    t.join();
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(slurp(models() / "ggml-zz.bin"), std::string(20000, 'z'));
  });
}

TEST_F(SpeechCommands, StatusAndLists) {
  run_on_worker([&](const fw::AppHandle& app) {
    // Another model downloads: the selected one's leftover shows as partial bytes.
    seed_settings({{"whisper_model", "tiny"}});
    touch_file(models() / "ggml-tiny.bin.partial", 500);
    state(app).downloading = "other";
    Json j = wd::whisper_status(app, state(app))->to_json();
    EXPECT_EQ(j, (Json{{"installed", false},
                       {"loaded", false},
                       {"downloading", false},
                       {"model_name", "ggml-tiny.bin"},
                       {"path", (models() / "ggml-tiny.bin").string()},
                       {"download_progress", nullptr},
                       {"partial_bytes", 500}}));
    // The selected one downloads: progress with the catalogue's size.
    state(app).downloading = "tiny";
    j = wd::whisper_status(app, state(app))->to_json();
    EXPECT_EQ(j["download_progress"], (Json{{"received", 500}, {"total", 5000}}));
    EXPECT_EQ(j["partial_bytes"], nullptr);
    // A partial of 0 bytes is neither.
    touch_file(models() / "ggml-tiny.bin.partial", 0);
    j = wd::whisper_status(app, state(app))->to_json();
    EXPECT_EQ(j["download_progress"], nullptr);
    EXPECT_EQ(j["partial_bytes"], nullptr);
    state(app).downloading.reset();
    // A bundle model selected.
    seed_settings({{"whisper_model", "pk"}});
    touch_file(models() / "pk-bundle.tar.bz2.partial", 700);
    j = wd::whisper_status(app, state(app))->to_json();
    EXPECT_EQ(j["model_name"], "pk-bundle");
    EXPECT_EQ(j["partial_bytes"], 700);
    EXPECT_EQ(wd::whisper_partial(app, "pk"), Result<std::optional<std::uint64_t>>(700u));
    // Unreadable settings: the report is on "medium".
    std::filesystem::remove(data() / "settings.json");
    std::filesystem::create_directory(data() / "settings.json");
    EXPECT_EQ(wd::whisper_status(app, state(app))->model_name, "ggml-medium.bin");

    // Lists: names alone count for Whisper files; bundles need their marker.
    touch_file(models() / "ggml-x.bin.partial");
    touch_file(models() / "ggml-custom.bin");
    std::filesystem::create_directories(models() / "pk-bundle");
    auto installed = wd::whisper_installed_models(app);
    EXPECT_EQ(installed, Result<std::vector<std::string>>(std::vector<std::string>{"custom"}));
    auto ids = [&] {
      std::vector<std::string> out;
      auto list = wd::whisper_models(app);
      for (auto& e : *list) out.push_back(e.id);
      return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"pk", "tiny"}));  // "off" is disabled
    touch_file(models() / "ggml-off.bin");
    EXPECT_EQ(ids(), (std::vector<std::string>{"off", "pk", "tiny"}));
    EXPECT_EQ(wd::whisper_partial(app, "../x").error(), "invalid id: \"../x\"");
  });
}

TEST_F(SpeechCommands, DeletingModels) {
  const auto victim = home_.root() / "data" / "victim";
  run_on_worker([&](const fw::AppHandle& app) {
    // The resident Whisper model leaves its slot before its file goes.
    touch_file(models() / "ggml-tiny.bin");
    touch_file(models() / "ggml-tiny.bin.partial");
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    ASSERT_TRUE(state(app).slot.load("tiny", nullptr, [&] { return stand_in<engines::whisper::Context>(owner); }));
    owner.reset();
    ASSERT_TRUE(wd::whisper_delete_model(app, state(app), "tiny"));
    EXPECT_EQ(state(app).resident_model(), std::nullopt);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-tiny.bin"));
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-tiny.bin.partial"));

    // A resident bundle is dropped from its own slot.
    touch_file(models() / "pk-bundle" / "tokens.txt");
    auto& parakeet = app.state<parakeet::state::ParakeetState>()->get();
    ASSERT_TRUE(parakeet.slot.load("pk", nullptr, [] { return stand_in<parakeet::model::OfflineModel>(std::make_shared<int>(2)); }));
    ASSERT_TRUE(wd::whisper_delete_model(app, state(app), "pk"));
    EXPECT_EQ(parakeet.resident_model(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(models() / "pk-bundle"));

    // Nothing on disk: still null and the event.
    ASSERT_TRUE(wd::whisper_delete_model(app, state(app), "never"));

    // An id that climbs out is refused before anything is touched.
    std::filesystem::create_directories(models() / "ggml-x");
    touch_file(victim);
    EXPECT_EQ(wd::whisper_delete_model(app, state(app), "x/../../victim"),
              Result<void>(fail("invalid id: \"x/../../victim\"")));
    EXPECT_EQ(wd::whisper_download_model(app, state(app), "x/../../victim"),
              Result<void>(fail("invalid id: \"x/../../victim\"")));
  });
  EXPECT_TRUE(std::filesystem::exists(victim));
  std::vector<Json> changed;
  for (auto& e : named("whisper://changed")) changed.push_back(e.payload);
  EXPECT_EQ(changed, (std::vector<Json>{"tiny", "pk", "never"}));
}
