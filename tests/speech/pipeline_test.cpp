// The engine switch and the transcription of the last capture: cloud first
// with its fallback, the engine by the catalogue's runtime, Whisper loads,
// live sessions, translation, marks and saving — over stand-in engines, the
// tiny Whisper model and the fake backend.
#include <gtest/gtest.h>

#include <thread>

#include "lib/commands/speech_seams.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/transcribe.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/dictation/state.hpp"
#include "modules/llm/transform.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/capture/video/transcription.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "speech/speech_bundles.hpp"
#include "speech/speech_fixture.hpp"
#include "speech/stream_model_fake.hpp"
#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace pl = korvale::whisper::pipeline;
namespace ns = korvale::nemotron::stream;
namespace we = korvale::whisper::engine;

namespace {

const std::string kNotDownloaded =
    "Speech model 'medium' isn't downloaded yet. Open Settings → Voice → download a model.";

class Pipeline : public SpeechFixture {
 protected:
  void configure(fw::Builder& b) override {
    SpeechFixture::configure(b);
    b.manage<auth::SessionState>();
    b.manage<ns::NemotronStreamState>();
    b.manage<audio::recording::AudioState>();
  }
  void SetUp() override {
    SpeechFixture::SetUp();
    net_state::reset_for_tests();
  }
  void TearDown() override {
    net_state::reset_for_tests();
    SpeechFixture::TearDown();
  }

  void install_whisper(const std::string& id) {
    std::filesystem::copy_file(std::string(KORVALE_ENGINE_FIXTURES) + "/tiny-whisper.bin",
                               models() / ("ggml-" + id + ".bin"));
  }
  // Whisper loads the real tiny model (counted); decodes answer two fixed
  // segments, waiting for `release` when `hold` is set.
  void stand_in_engines(const fw::AppHandle& app) {
    pl::edit_services(app, [this](pl::Services& e) {
      e.whisper_load = [this](const fw::AppHandle& a, const std::string& id) {
        ++loads;
        return we::load_model(a, id);
      };
      e.whisper_run = [this](const engines::whisper::Context&, std::span<const float> s16,
                             const std::optional<std::string>& language)
          -> Result<std::pair<we::Segments, we::Words>> {
        {
          std::unique_lock lock(mu);
          languages.push_back(language);
          rates.push_back(s16.size());
          ++running;
          cv.notify_all();
          cv.wait(lock, [this] { return !hold || release; });
        }
        return std::pair<we::Segments, we::Words>{{{0.0f, 0.5f, "Hello there."}, {0.6f, 1.0f, "Bye"}},
                                                   {{"Hello", 0.0f, 0.2f}, {"there.", 0.2f, 0.5f}}};
      };
      e.parakeet = [](const fw::AppHandle&, const std::string&, std::span<const float> s16)
          -> Result<std::pair<std::string, std::vector<whisper::types::Word>>> {
        return std::pair<std::string, std::vector<whisper::types::Word>>{"parakeet says " + std::to_string(s16.size()), {}};
      };
    });
  }
  void serve_stream_model(const fw::AppHandle& app, std::shared_ptr<CountingModel> model) {
    ns::set_model_source(app, [model](const fw::AppHandle&, const std::string&, const std::string&, bool)
                                  -> Result<std::shared_ptr<ns::StreamModel>> { return model; });
  }
  void capture(const fw::AppHandle& app, std::vector<float> samples, uint32_t rate) {
    auto& core = *app.state<audio::recording::AudioState>()->get().core();
    {
      std::lock_guard lock(core.samples_mu);
      core.samples = std::move(samples);
    }
    std::lock_guard lock(core.rate_mu);
    core.sample_rate = rate;
  }
  std::vector<std::string> recorder_events() {
    std::vector<std::string> out;
    for (auto& e : events("")) {
      if (e.name.starts_with("recorder://") || e.name.starts_with("model://") || e.name == "toast://error")
        out.push_back(e.name + (e.payload.is_string() ? " " + e.payload.get<std::string>() : ""));
    }
    return out;
  }
  Result<pl::TranscribeResult> last(const fw::AppHandle& app, bool emit = false, bool save = false) {
    auto [samples, rate] = app.state<audio::recording::AudioState>()->get().snapshot_samples();
    return dictation::transcribe::transcribe_capture(app, std::move(samples), rate, emit, save);
  }

  AccountBackend backend;
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  bool release = false;
  int running = 0;
  std::atomic<int> loads{0};
  std::vector<std::optional<std::string>> languages;
  std::vector<std::size_t> rates;
  std::vector<float> second = std::vector<float>(48000, 0.1f);
};

}  // namespace

TEST_F(Pipeline, CloudOfflineFallsBackToTheLocalModelAndNamesWhatIsMissing) {
  seed_settings({{"mode", "cloud"}, {"transcribe_language", "de-AT"}});
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    backend.sign_in(app);
    net_state::set_online(false);
    capture(app, second, 48000);

    // No local model either: each entry's own text.
    EXPECT_EQ(last(app).error(), "Cloud transcription is temporarily unavailable. Please try again in a moment.");
    EXPECT_EQ(pl::transcribe(app, {second, 48000}, {std::nullopt, pl::LiveSession::Use}).error(), kNotDownloaded);

    install_whisper("medium");
    clear_events();
    auto r = last(app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(recorder_events(), (std::vector<std::string>{"recorder://transcribing",
                                                           "recorder://cloud-fallback known_offline",
                                                           "recorder://transcribing", "model://load-start",
                                                           "model://load-done"}));
    EXPECT_EQ(r->text, "Hello there. Bye");
    EXPECT_EQ(r->raw_text, r->text);
    EXPECT_EQ(r->words.size(), 2u);
    EXPECT_FLOAT_EQ(r->duration_s, 1.0f);
    EXPECT_EQ(languages.back(), std::optional<std::string>("de"));
    EXPECT_EQ(rates.back(), 16000u);
  });
  EXPECT_TRUE(backend.calls("cloud.transcribe").empty());
  EXPECT_EQ(loads.load(), 1);

  // Local mode without a model names the selection.
  std::filesystem::remove(models() / "ggml-medium.bin");
  seed_settings({{"mode", "local"}});
  clear_events();
  run_on_worker([&](const fw::AppHandle& app) {
    capture(app, second, 48000);
    EXPECT_EQ(last(app).error(), kNotDownloaded);
    capture(app, {}, 48000);
    EXPECT_EQ(last(app).error(), "no audio captured");
    capture(app, second, 0);
    EXPECT_EQ(last(app).error(), "sample rate unknown");
    EXPECT_EQ(pl::transcribe(app, {{}, 16000}, {std::nullopt}).error(), "no audio captured");
    EXPECT_EQ(pl::transcribe(app, {second, 0}, {std::nullopt}).error(), "sample rate unknown");
    EXPECT_TRUE(recorder_events().empty());
  });
}

TEST_F(Pipeline, TheCloudTranscriptStandsAlone) {
  seed_settings({{"mode", "cloud"}, {"transcribe_language", "auto"}});
  backend.on("cloud.transcribe", [](const TrpcCall&) {
    return FakeBackend::data({{"result",
                               {{"text", "From the cloud."},
                                {"words", {{{"text", "From"}, {"start", 0.0}, {"end", 0.3}},
                                           {{"text", "the"}, {"start", 0.3}, {"end", 0.4}},
                                           {{"text", "cloud."}, {"start", 0.4}, {"end", 0.9}},
                                           {{"text", "again"}, {"start", 2.0}, {"end", 2.3}}}}}}});
  });
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    backend.sign_in(app);
    capture(app, second, 48000);
    auto r = last(app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "From the cloud.");
    EXPECT_EQ(recorder_events(), std::vector<std::string>{"recorder://transcribing"});

    clear_events();
    auto out = pl::transcribe(app, {second, 48000}, {std::string("fr")});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, "From the cloud.");
    ASSERT_EQ(out->segments.size(), 2u);
    EXPECT_EQ(out->segments[0].text, "From the cloud.");
    EXPECT_EQ(out->words.size(), 4u);
    EXPECT_TRUE(recorder_events().empty());
  });
  auto calls = backend.calls("cloud.transcribe");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].input.contains("hint_language"));
  EXPECT_EQ(calls[1].input["hint_language"], "fr");
  EXPECT_EQ(loads.load(), 0);
}

TEST_F(Pipeline, OneWhisperIdLoadsOnceAndAnotherReplacesItUnderARunningDecode) {
  install_whisper("small");
  install_whisper("base");
  seed_catalog(Json::array({stt("small"), stt("base")}));
  seed_settings({{"mode", "local"}, {"whisper_model", "small"}});
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    auto& whisper = app.state<whisper::types::WhisperState>()->get();
    ASSERT_TRUE(pl::transcribe(app, {second, 48000}, {std::string("en")}));
    ASSERT_TRUE(pl::transcribe(app, {second, 48000}, {std::nullopt}));
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(whisper.resident_model(), std::optional<std::string>("small"));
    EXPECT_EQ(languages, (std::vector<std::optional<std::string>>{"en", std::nullopt}));

    // A decode of "small" waits while "base" replaces it.
    {
      std::lock_guard lock(mu);
      hold = true;
    }
    std::optional<Result<pl::TranscribeOutput>> first;
    std::thread t([&] { first = pl::transcribe(app, {second, 48000}, {std::nullopt}); });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return running == 3; });
      hold = false;
    }
    seed_settings({{"mode", "local"}, {"whisper_model", "base"}});
    auto second_call = pl::transcribe(app, {second, 48000}, {std::nullopt});
    ASSERT_TRUE(second_call) << second_call.error();
    EXPECT_EQ(whisper.resident_model(), std::optional<std::string>("base"));
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    t.join();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->text, "Hello there. Bye");
    EXPECT_EQ((*first)->segments.size(), 2u);
  });
  EXPECT_EQ(loads.load(), 2);
  EXPECT_EQ(event_names("model://"), (std::vector<std::string>{"model://load-start", "model://load-done",
                                                               "model://load-start", "model://load-done"}));
}

TEST_F(Pipeline, LiveSessionsOnTheNemotronPaths) {
  seed_catalog(Json::array({stt("nemo", "speechpack")}));
  touch_file(models() / "nemo-bundle" / "tokenizer.model");
  seed_settings({{"mode", "local"}, {"whisper_model", "nemo"}, {"transcribe_language", "de"}});
  auto model = std::make_shared<CountingModel>();
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    serve_stream_model(app, model);
    auto& slot = app.state<ns::NemotronStreamState>()->get();
    auto start = [&] {
      auto s = ns::NemotronStreamSession::start(app, 16000, "nemo", "de-DE", nullptr);
      EXPECT_TRUE(s);
      (*s)->sender()->send(std::vector<float>(8960, 0.1f));
      slot.put(*s);
    };

    // The phone's entry takes a busy stream's result: one chunk, three silences.
    start();
    auto phone = pl::transcribe(app, {std::vector<float>(5, 0.0f), 16000}, {std::nullopt, pl::LiveSession::Use});
    ASSERT_TRUE(phone) << phone.error();
    EXPECT_EQ(phone->text, "w0 w1 w2 w3");
    EXPECT_EQ(phone->words.size(), 4u);
    EXPECT_EQ(phone->segments.size(), 1u);
    EXPECT_FALSE(slot.busy());

    // The offline entry drops a waiting stream and decodes the buffer (timed).
    start();
    auto offline = pl::transcribe(app, {std::vector<float>(2 * 8960, 0.0f), 16000}, {std::nullopt});
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_FALSE(slot.busy());
    EXPECT_EQ(offline->text, "w0 w1 w2 w3 w4");
    EXPECT_EQ(model->decodes, 0u);

    // The capture path without a session decodes whole.
    capture(app, second, 48000);
    auto r = last(app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "decoded");
    EXPECT_TRUE(r->words.empty());
    EXPECT_EQ(model->decodes, 1u);

    // With a held session (dictation's), its result.
    auto held = ns::NemotronStreamSession::start(app, 16000, "nemo", "de-DE", nullptr);
    ASSERT_TRUE(held);
    auto taken = dictation::transcribe::transcribe_capture(app, second, 48000, false, false, *held);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->text, "w0 w1 w2");
    EXPECT_EQ(model->decodes, 1u);
  });
}

TEST_F(Pipeline, ParakeetWithoutWordsGivesNoSegments) {
  seed_catalog(Json::array({stt("para", "sherpa-onnx")}));
  touch_file(models() / "para-bundle" / "tokens.txt");
  seed_settings({{"mode", "local"}, {"whisper_model", "para"}});
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    auto out = pl::transcribe(app, {second, 48000}, {std::nullopt});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->text, "parakeet says 16000");
    EXPECT_TRUE(out->segments.empty());
    EXPECT_TRUE(out->words.empty());
    // The default is the real engine, which finds no graphs in this bundle.
    pl::edit_services(app, [](pl::Services& e) { e.parakeet = pl::Services::defaults().parakeet; });
    EXPECT_EQ(pl::transcribe(app, {second, 48000}, {std::nullopt}).error(), "bundle missing encoder .onnx");
  });
}

TEST_F(Pipeline, TranslationRunsWhenTheLanguagesDifferAndKeepsTheOriginalOnTrouble) {
  install_whisper("medium");
  std::string answer = "Hallo da. Tschüss";
  auto settings = [&](const std::string& source) {
    seed_settings({{"mode", "local"},
                   {"transcribe_language", source},
                   {"translation", {{"enabled", true}, {"target_lang", "de"}}},
                   {"llm", {{"provider", "local"}, {"base_url", ""}, {"model", ""}}}});
  };
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    fw::edit_services<llm::transform::Services>(app, [&](llm::transform::Services& s) {
      s.complete_local = [&](const fw::AppHandle&, std::string_view, std::string_view) -> Result<std::string> {
        return answer;
      };
    });
    capture(app, second, 16000);

    settings("de");
    clear_events();
    auto same = last(app);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->translation_lang, std::nullopt);
    for (auto& e : recorder_events()) EXPECT_FALSE(e.starts_with("recorder://transl")) << e;

    settings("auto");
    clear_events();
    auto translated = last(app);
    ASSERT_TRUE(translated);
    EXPECT_EQ(translated->text, "Hallo da. Tschüss");
    EXPECT_EQ(translated->raw_text, "Hello there. Bye");
    EXPECT_EQ(translated->translation_lang, std::optional<std::string>("de"));
    auto ev = recorder_events();
    EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()),
              (std::vector<std::string>{"recorder://translating", "recorder://translate-done"}));

    struct Case {
      std::string answer;
      std::string toast;
    };
    for (const auto& c : {Case{" \n\t", "translation returned empty text — keeping original"},
                          Case{"I'm sorry, but I cannot help with this request.",
                               "the translator declined this text — keeping the original"}}) {
      answer = c.answer;
      clear_events();
      auto kept = last(app);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->text, kept->raw_text);
      EXPECT_EQ(kept->translation_lang, std::nullopt);
      auto got = recorder_events();
      EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()),
                (std::vector<std::string>{"recorder://translate-done", "toast://error " + c.toast}));
    }
  });
}

TEST_F(Pipeline, MarksGoOnlyIntoTheAnnouncedTextAndAFailedSaveIsOnlyLogged) {
  install_whisper("medium");
  seed_settings({{"mode", "local"}});
  run_on_worker([&](const fw::AppHandle& app) {
    stand_in_engines(app);
    capture(app, second, 16000);
    audio::recording::note_snap(app, 1, 0.1f);
    auto r = last(app, true, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->text.find("@screenshot-1"), std::string::npos) << r->text;
    EXPECT_EQ(r->raw_text.find("@screenshot"), std::string::npos);
    ASSERT_EQ(events("recorder://transcript").size(), 1u);
    EXPECT_EQ(events("recorder://transcript")[0].payload, Json(r->text));
    auto dir = recordings::index::recordings_dir(app);
    ASSERT_TRUE(dir);
    auto saved = recordings::index::list_metas_at(*dir);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].transcript, "Hello there. Bye");
    EXPECT_EQ(saved[0].engine, "local");
    EXPECT_EQ(saved[0].model, "medium");

    // Dictation's form announces and saves nothing.
    clear_events();
    ASSERT_TRUE(last(app));
    EXPECT_TRUE(events("recorder://transcript").empty());
    EXPECT_EQ(recordings::index::list_metas_at(*dir).size(), 1u);

    // A library that cannot be written: the transcript still comes back.
    std::filesystem::remove_all(*dir);
    std::filesystem::create_directories(dir->parent_path());
    std::ofstream(*dir) << "not a folder";
    testing::internal::CaptureStderr();
    auto unsaved = last(app, false, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(unsaved) << unsaved.error();
    EXPECT_NE(err.find("[korvale recordings] save failed: "), std::string::npos) << err;
  });
}

TEST(PipelineSocket, TranscribeLastWithNothingCapturedSendsNoEvent) {
  TempHome home;
  Proc proc = spawn(korvale_bin());
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(Json{{"id", 1}, {"subscribe", Json::array({"recorder://transcribing", "recorder://transcript"})}}));
  ASSERT_TRUE(client->next_matching("id", 1));
  ASSERT_TRUE(client->send(
      Json{{"id", 2}, {"command", "transcribe_last"}, {"args", Json::object()}, {"window", "main"}}));
  ASSERT_TRUE(client->send(Json{{"id", 3}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}}));
  std::vector<Json> seen;
  std::optional<Json> reply, other;
  // The command fails at once; a second call's reply shows nothing else came.
  while (!reply || !other) {
    auto m = client->next();
    ASSERT_TRUE(m);
    if (m->contains("event")) seen.push_back(*m);
    if (m->value("id", Json()) == Json(2)) reply = *m;
    if (m->value("id", Json()) == Json(3)) other = *m;
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "no audio captured");
  EXPECT_TRUE(seen.empty());
}

TEST_F(Pipeline, TheSwitchReachesDictationCaptureAndVideo) {
  seed_catalog(Json::array({stt("nemo", "speechpack")}));
  touch_file(models() / "nemo-bundle" / "tokenizer.model");
  seed_settings({{"mode", "local"}, {"whisper_model", "nemo"}});
  auto model = std::make_shared<CountingModel>();
  run_on_worker([&](const fw::AppHandle& app) {
    serve_stream_model(app, model);
    korvale_lib::commands::install_speech_seams(app);
    auto& slot = app.state<ns::NemotronStreamState>()->get();

    // Capture starts a live session into the slot and feeds it.
    auto capture_services = audio::recording::services(app);
    EXPECT_EQ(capture_services.locale_for(" DE "), "de-DE");
    auto send = capture_services.start_live_session(app, 16000, "nemo", "de-DE", nullptr);
    ASSERT_TRUE(send) << send.error();
    EXPECT_TRUE(slot.busy());
    (*send)(std::vector<float>(8960, 0.1f));
    *send = nullptr;

    // Dictation takes it over and completes it.
    auto svc = dictation::services(app);
    dictation::CapturedAudio c;
    c.samples = second;
    c.sample_rate = 48000;
    c.stream = svc.take_live_stream(app);
    EXPECT_FALSE(slot.busy());
    auto t = svc.transcribe(app, c);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->text, "w0 w1 w2 w3");
    EXPECT_EQ(t->words.size(), 4u);

    // Clearing drops a session; videos decode through the offline entry.
    ASSERT_TRUE(capture_services.start_live_session(app, 16000, "nemo", "de-DE", nullptr));
    capture_services.clear_live_stream(app);
    EXPECT_FALSE(slot.busy());
    auto& whisper = app.state<whisper::types::WhisperState>()->get();
    auto v = video::transcription::Services::defaults().transcribe(app, whisper, std::vector<float>(8960, 0.0f),
                                                                         16000, std::nullopt);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->text, "w0 w1 w2 w3");
    EXPECT_EQ(v->words.size(), 4u);
  });
}

TEST_F(Pipeline, TheTinyNemotronModelLiveAndThroughTheSwitch) {
  seed_catalog(Json::array({stt("nm", "speechpack")}));
  make_nemotron_bundle(models() / "nm-bundle");
  seed_settings({{"mode", "local"}, {"whisper_model", "nm"}, {"transcribe_language", "de"}});
  auto sink = std::make_shared<RecordingSink>();
  run_on_worker([&](const fw::AppHandle& app) {
    auto session = ns::NemotronStreamSession::start(app, 48000, "nm", "de-DE", sink);
    ASSERT_TRUE(session) << session.error();
    (*session)->sender()->send(noise(3 * 8960));
    auto live = (*session)->finish();
    ASSERT_TRUE(live) << live.error();
    EXPECT_TRUE(live->first.starts_with("Hello world,")) << live->first;
    ASSERT_FALSE(live->second.empty());
    EXPECT_EQ(live->second[0].text, "Hello");
    EXPECT_FLOAT_EQ(live->second[0].start_s, 0.0f);

    auto out = pl::transcribe(app, {noise(16000), 16000}, {std::nullopt});
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->text.starts_with("Hello world,")) << out->text;
    EXPECT_FALSE(out->segments.empty());
  });
  // One load, announced; a partial per feed (one chunk, three silences), each also typed.
  EXPECT_EQ(event_names("model://"), (std::vector<std::string>{"model://load-start", "model://load-done"}));
  EXPECT_EQ(events("recorder://partial").size(), 4u);
  EXPECT_EQ(sink->count(), 4u);
}
