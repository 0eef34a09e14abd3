// The model memory (report, unloads, idle sweeper) and the speech-model preload.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/commands/resident_models.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/speech/whisper/engine.hpp"
#include "modules/speech/whisper/models.hpp"
#include "speech/speech_fixture.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace mm = model_memory;

namespace {

model_catalog::CatalogEntry entry(std::string id, std::string label, std::uint64_t bytes) {
  model_catalog::CatalogEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.approx_bytes = bytes;
  return e;
}

class Memory : public SpeechFixture {
 protected:
  // The engines' entries as the program registers them.
  void configure(fw::Builder& b) override {
    SpeechFixture::configure(b);
    preset_services<mm::Services>(b, [](mm::Services& s) { s.residents = korvale_lib::commands::resident_models(); });
  }
  template <class S>
  static S& st(const fw::AppHandle& app) {
    return app.state<S>()->get();
  }
  // A stand-in model in a slot (only its id and lifetime matter here).
  template <class S>
  static void make_resident(const fw::AppHandle& app, const std::string& id) {
    auto& s = st<S>(app);
    using Model = typename decltype(s.slot.resident(id))::element_type;
    auto owner = std::make_shared<int>(1);
    ASSERT_TRUE(s.slot.load(id, nullptr, [&] { return Result<std::shared_ptr<Model>>(std::shared_ptr<Model>(owner, nullptr)); }));
    s.touch();
  }
  static std::string compact(const Json& j) { return util::to_json_compact(j); }
  std::size_t unloaded_count(std::string_view category) {
    std::size_t n = 0;
    for (auto& e : named("model://unloaded"))
      if (e.payload["category"] == category) ++n;
    return n;
  }
};

using Whisper = whisper::types::WhisperState;
using Parakeet = parakeet::state::ParakeetState;
using Nemotron = nemotron::state::NemotronState;

}  // namespace

// -- the report ------------------------------------------------------------------------

TEST(MemoryReport, RowsFromResidents) {
  const std::vector<model_catalog::CatalogEntry> stt = {entry("medium", "Medium", 1500), entry("pk", "Parakeet", 600)};
  const std::vector<model_catalog::CatalogEntry> tts = {entry("supertonic-3", "Supertonic v3", 300)};
  const std::vector<model_catalog::CatalogEntry> llm = {entry("qwen", "Qwen", 2000), entry("qwen", "Second", 1)};

  auto all = mm::build_report({"medium", "pk", std::nullopt, "supertonic-3", "qwen"}, stt, tts, llm);
  EXPECT_EQ(util::to_json_compact(all.to_json()),
            R"({"stt_model":"medium","tts_loaded":true,"llm_model":"qwen","resident":[)"
            R"({"runtime":"whisper","id":"medium","label":"Medium","approx_bytes":1500},)"
            R"({"runtime":"tts","id":"supertonic-3","label":"Supertonic v3","approx_bytes":300},)"
            R"({"runtime":"llm","id":"qwen","label":"Qwen","approx_bytes":2000}],"total_bytes":3800})");

  auto parakeet = mm::build_report({std::nullopt, "pk", std::nullopt, std::nullopt, std::nullopt}, stt, tts, llm);
  ASSERT_EQ(parakeet.resident.size(), 1u);
  EXPECT_EQ(parakeet.resident[0].runtime, "parakeet");
  EXPECT_EQ(parakeet.stt_model, "pk");
  EXPECT_EQ(parakeet.total_bytes, 600u);

  auto unknown = mm::build_report({std::nullopt, std::nullopt, "nm-x", std::nullopt, "mystery"}, stt, tts, llm);
  EXPECT_EQ(util::to_json_compact(unknown.to_json()),
            R"({"stt_model":"nm-x","tts_loaded":false,"llm_model":"mystery","resident":[)"
            R"({"runtime":"nemotron","id":"nm-x","label":"nm-x","approx_bytes":0},)"
            R"({"runtime":"llm","id":"mystery","label":"mystery","approx_bytes":0}],"total_bytes":0})");

  EXPECT_EQ(util::to_json_compact(mm::build_report({}, stt, tts, llm).to_json()),
            R"({"stt_model":null,"tts_loaded":false,"llm_model":null,"resident":[],"total_bytes":0})");
  EXPECT_EQ(mm::lookup(stt, "med"), (std::pair<std::string, std::uint64_t>{"med", 0}));
}

TEST_F(Memory, UnloadsEmitOnceEachAndCancelAPendingPreload) {
  seed_catalog(Json::array({stt("tiny", "whisper-cpp", 5000), stt("pk", "sherpa-onnx", 2000)}));
  run_on_worker([&](const fw::AppHandle& app) {
    make_resident<Parakeet>(app, "pk");
    auto report = mm::models_memory_state(app);
    ASSERT_TRUE(report);
    EXPECT_EQ(compact(report->to_json()),
              R"({"stt_model":"pk","tts_loaded":false,"llm_model":null,"resident":[)"
              R"({"runtime":"parakeet","id":"pk","label":"pk","approx_bytes":2000}],"total_bytes":2000})");
    ASSERT_TRUE(mm::stt_unload(app));
    EXPECT_EQ(st<Parakeet>(app).resident_model(), std::nullopt);
    EXPECT_TRUE(mm::take_stt_preload_cancel(app));
    // Nothing resident: each still answers and announces its category.
    ASSERT_TRUE(mm::tts_unload(app));
    ASSERT_TRUE(mm::llm_unload(app));
    ASSERT_TRUE(mm::stt_unload(app));
  });
  std::vector<std::string> categories;
  for (auto& e : named("model://unloaded")) categories.push_back(e.payload["category"]);
  EXPECT_EQ(categories, (std::vector<std::string>{"stt", "tts", "llm", "stt"}));
}

// -- the idle sweeper ----------------------------------------------------------------------

TEST_F(Memory, SweeperUnloadsAtTheLimit) {
  struct Case {
    const char* name;
    Json settings;  // null: an unreadable settings file
    std::chrono::seconds ahead;
    bool unloaded;
  };
  const std::vector<Case> cases = {
      {"default, just under", Json::object(), 1199s, false},
      {"default, at the limit", Json::object(), 1200s, true},
      {"one minute", Json{{"model_idle_unload_minutes", 1}}, 60s, true},
      {"one minute, under", Json{{"model_idle_unload_minutes", 1}}, 59s, false},
      {"switched off", Json{{"model_idle_unload_minutes", 0}}, 1000000s, false},
      {"unreadable settings, under", nullptr, 1199s, false},
      {"unreadable settings: 20 minutes", nullptr, 1200s, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(data() / "settings.json");
    if (c.settings.is_null())
      std::filesystem::create_directories(data() / "settings.json");
    else
      seed_settings(c.settings);
    clear_events();
    run_on_worker([&](const fw::AppHandle& app) {
      make_resident<Whisper>(app, "tiny");
      // A second engine's slot (never both in use; here to show all three go).
      make_resident<Nemotron>(app, "nm");
      mm::SweeperOptions options;
      options.now = [ahead = c.ahead] { return std::chrono::steady_clock::now() + ahead; };
      mm::sweep_idle_models(app, options);
      EXPECT_EQ(st<Whisper>(app).resident_model().has_value(), !c.unloaded) << c.name;
      EXPECT_EQ(st<Nemotron>(app).resident_model().has_value(), !c.unloaded) << c.name;
      EXPECT_FALSE(mm::take_stt_preload_cancel(app)) << c.name;
    });
    EXPECT_EQ(unloaded_count("stt"), c.unloaded ? 1u : 0u) << c.name;
    EXPECT_EQ(named("model://unloaded").size(), c.unloaded ? 1u : 0u) << c.name;
  }
}

TEST_F(Memory, SpawnedSweeperRunsOnItsInterval) {
  run_on_worker([&](const fw::AppHandle& app) {
    make_resident<Parakeet>(app, "pk");
    mm::SweeperOptions options;
    options.interval = 5ms;
    options.now = [] { return std::chrono::steady_clock::now() + 2h; };
    mm::spawn_idle_sweeper(app, options);
    // The sweep drops the model, then says so.
    EXPECT_TRUE(eventually([&] { return !st<Parakeet>(app).resident_model() && unloaded_count("stt") > 0; }));
  });
  EXPECT_EQ(unloaded_count("stt"), 1u);
}

// -- the slot during a load ----------------------------------------------------------------

TEST(ModelSlotLoad, ReadsAndUnloadsAnswerWhileALoadRuns) {
  model_slot::ModelSlot<int> slot;
  std::promise<void> release;
  std::promise<void> loading;
  auto load = std::async(std::launch::async, [&] {
    return slot.load("a", nullptr, [&]() -> Result<std::shared_ptr<int>> {
      loading.set_value();
      release.get_future().wait();
      return std::make_shared<int>(7);
    });
  });
  loading.get_future().wait();
  // Neither waits for the load.
  EXPECT_EQ(slot.resident_model(), std::nullopt);
  EXPECT_EQ(slot.idle(), std::nullopt);
  slot.unload();
  release.set_value();
  auto loaded = load.get();
  // The loader got its model; the unload keeps it from staying resident.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(**loaded, 7);
  EXPECT_EQ(slot.resident_model(), std::nullopt);
  // The next load is unaffected.
  ASSERT_TRUE(slot.load("a", nullptr, [] { return Result<std::shared_ptr<int>>(std::make_shared<int>(8)); }));
  EXPECT_EQ(slot.resident_model(), "a");
}

// -- the start-up preload ----------------------------------------------------------------------

namespace {

class Preload : public Memory {
 protected:
  void SetUp() override {
    Memory::SetUp();
    seed_catalog(Json::array({stt("tiny", "whisper-cpp", 5000), stt("pk", "sherpa-onnx", 2000)}));
  }
  void install_tiny() {
    std::filesystem::copy_file(std::string(KORVALE_ENGINE_FIXTURES) + "/tiny-whisper.bin", models() / "ggml-tiny.bin",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Runs the preload with a pause that returns at once; answers its stderr.
  static std::string preload(const fw::AppHandle& app) {
    mm::set_stt_preload_pause(app, [] {});
    ::testing::internal::CaptureStderr();
    whisper::models::preload_stt_model(app);
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> load_events() {
    std::vector<std::string> out;
    for (auto& e : events("model://load-"))
      out.push_back(e.name + " " + util::to_json_compact(e.payload));
    return out;
  }
};

const std::string kStartTiny = R"(model://load-start {"runtime":"whisper","model":"tiny"})";
const std::string kDoneTiny = R"(model://load-done {"runtime":"whisper","model":"tiny"})";

}  // namespace

TEST_F(Preload, NothingHappensInCloudModeOrWithoutModels) {
  seed_settings({{"whisper_model", "tiny"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) { EXPECT_EQ(preload(app), ""); });
  install_tiny();
  seed_settings({{"whisper_model", "tiny"}, {"mode", "cloud"}});
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(preload(app), "");
    EXPECT_EQ(st<Whisper>(app).resident_model(), std::nullopt);
  });
  EXPECT_TRUE(events("model://").empty());
}

TEST_F(Preload, LoadsTheBestInstalledModelOnce) {
  install_tiny();
  // The selected Parakeet model is not installed: the Whisper one is used.
  seed_settings({{"whisper_model", "pk"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    make_resident<Parakeet>(app, "pk-old");
    EXPECT_EQ(preload(app), "");
    EXPECT_EQ(st<Whisper>(app).resident_model(), "tiny");
    EXPECT_TRUE(st<Whisper>(app).idle());
    EXPECT_EQ(st<Parakeet>(app).resident_model(), std::nullopt);
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStartTiny, kDoneTiny}));
    // Already resident: nothing more.
    clear_events();
    EXPECT_EQ(preload(app), "");
    EXPECT_TRUE(events("model://").empty());
  });
}

TEST_F(Preload, AnUnloadDuringThePauseCancelsTheLoad) {
  install_tiny();
  seed_settings({{"whisper_model", "tiny"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    std::promise<void> in_pause, release;
    auto release_future = release.get_future().share();
    mm::set_stt_preload_pause(app, [&, release_future] {
      in_pause.set_value();
      release_future.wait();
    });
    std::thread runner([&] { whisper::models::preload_stt_model(app); });
    if (in_pause.get_future().wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the preload never paused";
      release.set_value();
      runner.join();
      return;
    }
    // The commands answer while the preload holds the speech-load lock.
    EXPECT_EQ(compact(mm::models_memory_state(app)->to_json()),
              R"({"stt_model":null,"tts_loaded":false,"llm_model":null,"resident":[],"total_bytes":0})");
    EXPECT_TRUE(mm::stt_unload(app));
    release.set_value();
    runner.join();
    EXPECT_EQ(st<Whisper>(app).resident_model(), std::nullopt);
  });
  EXPECT_EQ(load_events(), (std::vector<std::string>{kStartTiny}));
  EXPECT_EQ(unloaded_count("stt"), 1u);
}

TEST_F(Preload, AnEarlierUnloadSkipsOnlyTheNextPreload) {
  install_tiny();
  seed_settings({{"whisper_model", "tiny"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mm::stt_unload(app));
    clear_events();
    EXPECT_EQ(preload(app), "");
    EXPECT_EQ(st<Whisper>(app).resident_model(), std::nullopt);
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStartTiny}));
    clear_events();
    EXPECT_EQ(preload(app), "");
    EXPECT_EQ(st<Whisper>(app).resident_model(), "tiny");
    EXPECT_EQ(load_events(), (std::vector<std::string>{kStartTiny, kDoneTiny}));
  });
}

TEST_F(Preload, FailuresAreOneLogLine) {
  // A broken model file: the load fails after load-start; nothing resident.
  touch_file(models() / "ggml-tiny.bin", 64);
  seed_settings({{"whisper_model", "tiny"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string err = preload(app);
    EXPECT_TRUE(err.starts_with("[korvale stt-preload] failed: whisper load: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(st<Whisper>(app).resident_model(), std::nullopt);
  });
  EXPECT_EQ(load_events(), (std::vector<std::string>{kStartTiny}));
  // An installed Parakeet model goes to its engine's preload.
  touch_file(models() / "pk-bundle" / "tokens.txt");
  seed_settings({{"whisper_model", "pk"}, {"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(preload(app), "[korvale stt-preload] failed: bundle missing encoder .onnx\n");
  });
  // Unreadable settings.
  std::filesystem::remove(data() / "settings.json");
  std::filesystem::create_directories(data() / "settings.json");
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string err = preload(app);
    EXPECT_TRUE(err.empty() || err.starts_with("[korvale stt-preload] failed: ")) << err;
  });
}
