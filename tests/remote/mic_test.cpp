// Dictation from the phone: chunks of base64 PCM into one buffer, the
// overlay around it, the live stream of a streaming model with its partial
// texts, and the transcript at the end with translation and the history entry
// — over stand-ins for the overlay, the engine switch, the translator and the
// streaming model, in the whole program's application.
#include <gtest/gtest.h>

#include <condition_variable>

#include "modules/speech/nemotron/stream.hpp"
#include "modules/dictation/recordings/commands.hpp"
#include "modules/remote/tools/mic.hpp"
#include "remote/phone_app.hpp"
#include "speech/stream_model_fake.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace mic = korvale::remote::mic;
namespace ns = korvale::nemotron::stream;

namespace {

// Never zero, so a streaming model can tell the phone's samples from silence.
std::vector<std::int16_t> voice(std::size_t n, std::int16_t base = 1000) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(base + static_cast<int>(i % 50));
  return s;
}

std::string le_bytes(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (auto v : samples) {
    bytes += static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
    bytes += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
  }
  return bytes;
}

std::string chunk(const std::vector<std::int16_t>& samples) { return util::base64_encode(le_bytes(samples)); }


std::size_t voiced(CountingModel& model) {
  std::lock_guard lock(model.mu);
  return model.voiced;
}

class Mic : public PhoneApp {
 protected:
  void SetUp() override {
    PhoneApp::SetUp();
    mic::edit_services(app(), [this](mic::Services& s) {
      s.show_overlay = [this](const fw::AppHandle&) { note("show"); };
      s.hide_overlay = [this](const fw::AppHandle&) { note("hide"); };
      real_start = s.start_stream;
      s.start_stream = [this](const fw::AppHandle& a, const std::string& id, const std::string& locale,
                              std::shared_ptr<ns::DeltaSink> sink) {
        ++starts;
        return real_start(a, id, locale, std::move(sink));
      };
      real_transcribe = s.transcribe;
      s.transcribe = [this](const fw::AppHandle&, std::vector<float> samples,
                            std::optional<std::string> hint) -> Result<std::string> {
        std::lock_guard lock(mu);
        heard = std::move(samples);
        hints.push_back(hint);
        return transcript;
      };
      s.translate = [this](const fw::AppHandle&, const std::string& text) {
        std::lock_guard lock(mu);
        return translator(text);
      };
    });
  }

  void note(std::string what) {
    std::lock_guard lock(mu);
    overlay.push_back(std::move(what));
  }
  std::vector<std::string> overlay_calls() {
    std::lock_guard lock(mu);
    return overlay;
  }
  // A streaming model installed and selected, served by `model`.
  void streaming_model(const std::shared_ptr<CountingModel>& model, const std::string& mode = "local") {
    auto entry = stt("nem", "speechpack");
    seed_catalog(Json::array({entry}));
    install(entry);
    seed_settings({{"mode", mode}, {"whisper_model", "nem"}, {"transcribe_language", "de"}});
    ns::set_model_source(app(), [this, model](const fw::AppHandle&, const std::string&, const std::string& locale,
                                              bool) -> Result<std::shared_ptr<ns::StreamModel>> {
      std::lock_guard lock(mu);
      locales.push_back(locale);
      return std::shared_ptr<ns::StreamModel>(model);
    });
  }
  // Waits for the history entry of a finished dictation to be filed (its
  // list reaches the phone), so no save outlives the test.
  void settle() {
    std::vector<std::string> seen;
    ASSERT_TRUE(await_message(R"({"t":"transcripts")", seen));
  }
  ns::NemotronStreamState& slot() { return app().state<ns::NemotronStreamState>()->get(); }
  std::vector<Json> library() {
    auto list = recordings::commands::recordings_list(app());
    EXPECT_TRUE(list) << list.error();
    return list ? std::vector<Json>(list->begin(), list->end()) : std::vector<Json>{};
  }
  static std::vector<std::string> stages(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (auto& m : messages) {
      auto j = Json::parse(m);
      if (j["t"] == "dictation_stage") out.push_back(j["stage"]);
      if (j["t"] == "transcript_partial") out.push_back("partial " + j["text"].get<std::string>());
      if (j["t"] == "notice") out.push_back("notice " + j["code"].get<std::string>());
    }
    return out;
  }

  std::mutex mu;
  std::vector<std::string> overlay;
  std::vector<float> heard;
  std::vector<std::optional<std::string>> hints;
  std::vector<std::string> locales;
  Result<std::string> transcript = std::string("hello from the phone");
  std::function<std::pair<std::string, std::optional<std::string>>(const std::string&)> translator =
      [](const std::string& t) { return std::pair<std::string, std::optional<std::string>>{t, std::nullopt}; };
  std::atomic<int> starts{0};
  decltype(mic::Services::start_stream) real_start;
  decltype(mic::Services::transcribe) real_transcribe;
};

}  // namespace

TEST_F(Mic, AnEndWithoutAudioHidesTheOverlayAndFailsAndNeedsTheApplication) {
  EXPECT_EQ(mic::finish().error(), "no audio captured");
  EXPECT_TRUE(eventually([&] { return overlay_calls() == std::vector<std::string>{"hide"}; }));
  EXPECT_EQ(count_events("dictate://record-stop"), 1u);
  EXPECT_TRUE(hints.empty());
  EXPECT_TRUE(outbox().empty());

  // Undecodable chunks are not audio.
  for (std::string bad : {"abc", "QR==", " AAA=", "AA-_", "AAAA\n"}) mic::push(bad);
  EXPECT_EQ(mic::buffered(app()), 0u);
  EXPECT_EQ(mic::finish().error(), "no audio captured");

  // A transcription failure is the answer, after the overlay was hidden.
  transcript = fail("engine broke");
  mic::push(chunk(voice(1600)));
  EXPECT_EQ(mic::finish().error(), "engine broke");
  EXPECT_TRUE(eventually([&] { return overlay_calls().back() == "hide"; }));
  EXPECT_TRUE(outbox().empty());

  // The dictation belongs to the application: without it a chunk is
  // dropped and an end cannot transcribe.
  remote::host_app::APP.reset();
  mic::push(chunk(voice(10)));
  EXPECT_EQ(mic::buffered(app()), 0u);
  EXPECT_EQ(mic::finish().error(), "app not ready");
  mic::discard();
}

TEST_F(Mic, ChunksBecomeOneTranscriptWithLevelsAndAHistoryEntry) {
  seed_settings({{"mode", "local"}, {"whisper_model", "medium"}, {"transcribe_language", "de-AT"}});
  const auto samples = voice(1600);
  for (int i = 0; i < 30; ++i) {
    mic::push(chunk(samples));
    if (i == 10) mic::push("not base64!");
  }
  // An odd last byte is dropped: three bytes are one sample.
  mic::push(util::base64_encode(le_bytes({-32767}) + "\x7f"));
  EXPECT_EQ(mic::buffered(app()), 48001u);

  auto text = mic::finish();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello from the phone");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(heard.size(), 48001u);
    EXPECT_FLOAT_EQ(heard[0], 1000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(heard[1649], 1049.0f / 32767.0f);
    EXPECT_FLOAT_EQ(heard[48000], -1.0f);
    EXPECT_EQ(hints, std::vector<std::optional<std::string>>{"de"});
  }
  EXPECT_EQ(mic::buffered(app()), 0u);
  // 1600 samples give two level events, the single sample one.
  EXPECT_EQ(count_events("recorder://level"), 61u);

  std::vector<std::string> seen;
  ASSERT_TRUE(await_message(R"({"t":"transcripts")", seen));
  EXPECT_EQ(stages(seen), std::vector<std::string>{"translating"});
  auto entries = library();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["transcript"], "hello from the phone");
  EXPECT_EQ(entries[0]["language"], "de-AT");
  EXPECT_EQ(entries[0]["model"], "medium");
  EXPECT_EQ(entries[0]["engine"], "local");
  EXPECT_EQ(entries[0]["duration_ms"], 3000u);
  EXPECT_NE(seen.back().find(R"("text":"hello from the phone")"), std::string::npos) << seen.back();

  EXPECT_TRUE(eventually([&] { return overlay_calls() == std::vector<std::string>{"show", "hide"}; }));
  EXPECT_EQ(event_names("dictate://record-"),
            (std::vector<std::string>{"dictate://record-start", "dictate://record-stop", "dictate://record-stop"}));
}

TEST_F(Mic, TheBufferStopsGrowingAfterTheChunkThatCrossesTwoMinutes) {
  const auto piece = chunk(voice(11200));  // 0.7 s
  for (int i = 0; i < 173; ++i) mic::push(piece);  // 121.1 s
  EXPECT_EQ(mic::buffered(app()), 172u * 11200u);
  EXPECT_EQ(count_events("recorder://level"), 173u * 14u);  // levels even when full
  ASSERT_TRUE(mic::finish());
  settle();
  std::lock_guard lock(mu);
  EXPECT_EQ(heard.size(), 1'926'400u);
}

TEST_F(Mic, WithoutAStreamingModelThePhoneHearsOnlyTheTranslatingStage) {
  struct Row {
    std::string mode;
    Json entry;
  };
  const Row rows[] = {
      {"cloud", stt("nem", "speechpack")},
      {"local", stt("small", "whisper-cpp")},
      {"local", stt("pk", "sherpa-onnx")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry.dump());
    seed_catalog(Json::array({row.entry}));
    install(row.entry);
    seed_settings({{"mode", row.mode}, {"whisper_model", row.entry["id"]}});
    for (int i = 0; i < 10; ++i) mic::push(chunk(voice(1600)));
    ASSERT_TRUE(mic::finish());
    std::vector<std::string> seen;
    ASSERT_TRUE(await_message(R"({"t":"transcripts")", seen));
    EXPECT_EQ(stages(seen), std::vector<std::string>{"translating"});
    EXPECT_EQ(starts.load(), 0);
    EXPECT_FALSE(slot().busy());
  }
}

TEST_F(Mic, TheLiveSinkSaysListeningOnceAndANewerPartialReplacesAWaitingOne) {
  mic::RemoteSink sink;
  sink.apply("");
  EXPECT_TRUE(outbox().empty());
  sink.apply("hel");
  EXPECT_EQ(outbox(), (std::vector<std::string>{R"({"t":"dictation_stage","stage":"listening"})",
                                                R"({"t":"transcript_partial","text":"hel"})"}));
  sink.apply("hel");
  EXPECT_TRUE(outbox().empty());
  sink.apply("hello");
  sink.apply("hello wor");
  EXPECT_EQ(outbox(), std::vector<std::string>{R"({"t":"transcript_partial","text":"hello wor"})"});
}

TEST_F(Mic, AStreamingModelSendsPartialsAndItsSessionGivesTheTranscript) {
  auto model = std::make_shared<CountingModel>();
  streaming_model(model);
  mic::edit_services(app(), [this](mic::Services& s) { s.transcribe = real_transcribe; });

  mic::push(chunk(voice(1600)));
  ASSERT_TRUE(eventually([&] { return slot().busy(); }));
  std::vector<std::string> seen;
  ASSERT_TRUE(await_message(R"({"t":"dictation_stage","stage":"loading_model"})", seen));
  for (int i = 1; i < 30; ++i) mic::push(chunk(voice(1600)));
  ASSERT_TRUE(await_message(R"({"t":"transcript_partial")", seen));
  EXPECT_EQ(stages(seen).front(), "loading_model");

  auto text = mic::finish();
  ASSERT_TRUE(text) << text.error();
  {
    std::lock_guard lock(model->mu);
    EXPECT_EQ(*text, model->get_transcript());
    EXPECT_EQ(model->voiced, 48000u);  // every sample, once
    EXPECT_EQ(model->decodes, 0u);     // the live result stood for the buffer
  }
  EXPECT_TRUE(text->starts_with("w0 w1 w2 w3 w4 ")) << *text;
  EXPECT_FALSE(slot().busy());
  EXPECT_EQ(locales, std::vector<std::string>{"de-DE"});
  EXPECT_EQ(starts.load(), 1);
  ASSERT_TRUE(await_message(R"({"t":"transcripts")", seen));
  auto st = stages(seen);
  EXPECT_EQ(std::count(st.begin(), st.end(), "listening"), 1) << Json(st).dump();
  EXPECT_EQ(st.back(), "translating");
  EXPECT_EQ(library().at(0)["engine"], "nemotron");
}

TEST_F(Mic, ASessionReadyAfterTheLastChunkStillGetsEverySample) {
  auto model = std::make_shared<CountingModel>();
  streaming_model(model);
  std::mutex gate_mu;
  std::condition_variable gate;
  bool open = false;
  mic::edit_services(app(), [&](mic::Services& s) {
    s.transcribe = real_transcribe;
    s.start_stream = [&, start = real_start](const fw::AppHandle& a, const std::string& id, const std::string& locale,
                                             std::shared_ptr<ns::DeltaSink> sink) {
      std::unique_lock lock(gate_mu);
      gate.wait(lock, [&] { return open; });
      return start(a, id, locale, std::move(sink));
    };
  });
  for (int i = 0; i < 30; ++i) mic::push(chunk(voice(1600)));
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(eventually([&] { return slot().busy(); }));
  ASSERT_TRUE(mic::finish());
  settle();
  EXPECT_EQ(voiced(*model), 48000u);
}

TEST_F(Mic, ACancelWhileTheStreamStartsDropsTheSession) {
  auto model = std::make_shared<CountingModel>();
  streaming_model(model);
  std::mutex gate_mu;
  std::condition_variable gate;
  bool entered = false, open = false, made = false;
  std::weak_ptr<ns::NemotronStreamSession> started;
  mic::edit_services(app(), [&](mic::Services& s) {
    s.start_stream = [&, start = real_start](const fw::AppHandle& a, const std::string& id, const std::string& locale,
                                             std::shared_ptr<ns::DeltaSink> sink) {
      std::unique_lock lock(gate_mu);
      entered = true;
      gate.notify_all();
      gate.wait(lock, [&] { return open; });
      auto session = start(a, id, locale, std::move(sink));
      if (session) started = *session;
      made = true;
      return session;
    };
  });
  mic::push(chunk(voice(1600)));
  {
    std::unique_lock lock(gate_mu);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  mic::discard();
  EXPECT_EQ(mic::buffered(app()), 0u);
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(gate_mu);
    return made && started.expired();  // made, then dropped
  }));
  EXPECT_FALSE(slot().busy());
  EXPECT_TRUE(outbox().empty());  // no "loading_model", nothing at all
  EXPECT_TRUE(eventually([&] { return overlay_calls() == std::vector<std::string>{"show", "hide"}; }));
  EXPECT_EQ(count_events("dictate://record-stop"), 1u);
}

TEST_F(Mic, ALiveSessionTheTranscriptionLeftInTheSlotIsCleared) {
  auto model = std::make_shared<CountingModel>();
  streaming_model(model);
  // The stand-in transcription never takes the live session.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    mic::push(chunk(voice(1600)));
    ASSERT_TRUE(eventually([&] { return slot().busy(); }));
    EXPECT_EQ(starts.load(), round);
    ASSERT_TRUE(mic::finish());
    EXPECT_FALSE(slot().busy());
    settle();
  }
}

TEST_F(Mic, TranslationOutcomesReachThePhoneAndTheHistory) {
  using Pair = std::pair<std::string, std::optional<std::string>>;
  struct Row {
    std::string name;
    std::string transcribe_language;
    std::string said;
    std::function<Pair(const std::string&)> translator;
    std::string answer;
    std::vector<std::string> stages;
    bool stored;
    Json translation;
  };
  const auto refuse = [](const std::string& t) { return Pair{t, std::nullopt}; };
  const Row rows[] = {
      {"refused", "auto", "hello", refuse, "hello", {"translating", "notice translate_failed"}, true, nullptr},
      {"translated", "auto", "hello", [](const std::string&) { return Pair{"hallo", "de"}; }, "hallo",
       {"translating"}, true, "hallo"},
      {"same language", "de", "hallo", refuse, "hallo", {"translating"}, true, nullptr},
      {"blank", "auto", "  \n ", refuse, "  \n ", {"translating"}, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(content_root() / "recordings");
    seed_settings({{"mode", "local"},
                   {"transcribe_language", row.transcribe_language},
                   {"translation", {{"enabled", true}, {"target_lang", "de"}}}});
    transcript = row.said;
    translator = row.translator;
    mic::push(chunk(voice(3200)));
    auto text = mic::finish();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, row.answer);
    std::vector<std::string> seen;
    if (row.stored) {
      ASSERT_TRUE(await_message(R"({"t":"transcripts")", seen));
      auto entries = library();
      ASSERT_EQ(entries.size(), 1u) << Json(seen).dump();
      EXPECT_EQ(entries[0]["transcript"], row.said);
      EXPECT_EQ(entries[0].value("translation", Json()), row.translation);
    } else {
      for (auto& m : outbox()) seen.push_back(m);
      EXPECT_TRUE(library().empty());
    }
    EXPECT_EQ(stages(seen), row.stages);
  }
}
