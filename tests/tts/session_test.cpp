// Speaking sessions, speak selection and replay on the fixture model, the test
// speaker and hand-stepped clocks.
#include <gtest/gtest.h>

#include "modules/tts/render.hpp"
#include "modules/tts/speak.hpp"
#include "tts/session_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace ses = tts::session;
namespace speak = tts::speak;
namespace eng = tts_engine::engine;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

class Speaking : public SessionFixture {
 protected:
  // Engines loaded from now on run their graphs through `runner`.
  static void with_runner(TtsState& s, eng::GraphRunner runner) {
    s.unload();
    s.engine_loader = [runner](const fs::path& folder) -> Result<eng::SupertonicEngine> {
      auto e = eng::SupertonicEngine::load(folder);
      if (e) e->set_graph_runner(runner);
      return e;
    };
  }
  std::optional<tts::types::CachedSpeech> cached(TtsState& s) {
    std::lock_guard lock(s.cached_mu);
    return s.cached_speech;
  }
  static Json synthesizing(const char* label, const char* badge) { return Json{{"label", label}, {"badge", badge}}; }
};

// Three sentences of about 200 characters: three chunks of at most 300.
std::string three_chunks() {
  std::string out;
  for (char c : {'a', 'b', 'c'}) {
    for (int i = 0; i < 40; ++i) out += std::string(4, c) + " ";
    out += "end. ";
  }
  return out;
}

}  // namespace

TEST_F(Speaking, HelloWorldFromTheSelection) {
  platform::testing::selection::set("  Hello world \n");
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(flow(), (Strings{"synthesizing", "synthesizing", "speaking", "done"}));
    auto syn = named("tts://synthesizing");
    ASSERT_EQ(syn.size(), 2u);
    EXPECT_EQ(syn[0].payload, synthesizing("Generating speech\u2026", ""));
    EXPECT_EQ(syn[1].payload, synthesizing("Generating speech\u2026", ""));
    EXPECT_EQ(named("tts://speaking").at(0).payload,
              (Json{{"text", "Hello world"}, {"duration_ms", 1000}, {"badge", ""}}));
    auto progress = named("tts://progress");
    ASSERT_GE(progress.size(), 2u);
    uint64_t last = 0;
    for (auto& p : progress) {
      EXPECT_EQ(p.payload["wave"].size(), 56u);
      EXPECT_GE(p.payload["elapsed_ms"].get<uint64_t>(), last);
      last = p.payload["elapsed_ms"];
    }
    EXPECT_GT(last, 0u);
    auto kept = cached(s);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "Hello world");
    EXPECT_EQ(kept->samples.size(), 800u);  // 1 s at 800 Hz
    EXPECT_EQ(kept->duration_ms, 1000u);
    EXPECT_EQ(platform::testing::speaker::record().nonzero_frames, 800u * 60);
    EXPECT_FALSE(playback(app).playing->load());
  });
}

TEST_F(Speaking, ChunksAreAnnouncedWholeAndKeptWithTheirGaps) {
  settings({{"tts_speed", 1.0}});
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    std::atomic<int> predicted{0};
    with_runner(s, [&](eng::Graph g, const engines::onnx::Session& session,
                       std::span<const engines::onnx::NamedTensor> in) -> Result<engines::onnx::Tensor> {
      if (g == eng::Graph::DurationPredictor) {
        const float d[] = {1.0f, 2.0f, 1.5f};
        return engines::onnx::Tensor::f32({1}, {d[predicted++ % 3]});
      }
      return eng::run_session(g, session, in);
    });
    const auto session = ses::begin_session(s, playback(app));
    run_driven([&] { tts::render::run_synthesis(app, s, three_chunks(), "en", "", session, playback(app)); });
    EXPECT_EQ(named("tts://speaking").at(0).payload["duration_ms"], 5100);
    auto kept = cached(s);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->samples.size(), 800u + 240 + 1600 + 240 + 1200);
    for (size_t i : {800u, 1039u, 2640u, 2879u}) EXPECT_EQ(kept->samples[i], 0.0f) << i;
    for (size_t i : {799u, 1040u, 2639u, 2880u, 4079u}) EXPECT_NE(kept->samples[i], 0.0f) << i;
  });
}

TEST_F(Speaking, ReplayReusesTheKeptSpeechWhileTextVoiceAndSpeedMatch) {
  settings({{"tts_speed", 1.0}});
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    auto replay = [&] { run_driven([&] { ASSERT_TRUE(speak::tts_replay(app, s, playback(app), "Hello world")); }); };
    replay();
    ASSERT_TRUE(cached(s));
    const auto first = cached(s)->samples;
    const auto frames = platform::testing::speaker::record().nonzero_frames;

    struct Case {
      Json settings;
      bool synthesizes;
    };
    for (const auto& c : {Case{{{"tts_speed", 1.0}}, false}, Case{{{"tts_speed", 1.0005}}, false},
                          Case{{{"tts_speed", 1.002}}, true}}) {
      settings(c.settings);
      clear_events();
      replay();
      EXPECT_EQ(has("tts://synthesizing"), c.synthesizes) << c.settings.dump();
      EXPECT_EQ(flow().back(), "done");
      if (!c.synthesizes) {
        // At speed 1 "Hello world" lasts 1.05 s.
        EXPECT_EQ(named("tts://speaking").at(0).payload,
                  (Json{{"text", "Hello world"}, {"duration_ms", 1050}, {"badge", ""}}));
        EXPECT_EQ(cached(s)->samples, first);
      } else {
        EXPECT_EQ(named("tts://synthesizing").at(0).payload, synthesizing("Generating speech\u2026", ""));
      }
    }
    EXPECT_GE(platform::testing::speaker::record().nonzero_frames, frames * 3);

    s.unload();
    clear_events();
    replay();
    EXPECT_TRUE(has("tts://synthesizing"));
  });
}

TEST(SpeakModes, Table) {
  struct Case {
    bool explain, translate;
    const char* lang;
    bool request;
    const char* label;
    const char* badge;
    const char* speech;
    const char* failure;
    const char* prompt_start;
  };
  for (auto c : {Case{false, false, "fr", false, "", "", "en", "", ""},
                 Case{true, false, "fr", true, "Explaining\u2026", "Explain", "en", "explain-failed",
                      "You are a helpful explainer. Rewrite the user's text into a clear, simple explanation using"},
                 Case{false, true, "fr", true, "Translating\u2026", "Translate \u00b7 FR", "fr", "translate-failed",
                      "Translate the user's text into French for someone"},
                 Case{true, true, "de", true, "Translating\u2026", "Explain \u00b7 DE", "de", "translate-failed",
                      "You are a helpful explainer. Rewrite the user's text into a clear, simple explanation written "
                      "mainly in German,"},
                 Case{true, true, "hinglish", true, "Translating\u2026", "Explain \u00b7 HI", "en", "translate-failed",
                      "Rewrite the user's text into a clear, simple explanation in natural, everyday casual Hindi"},
                 Case{false, true, "hinglish", true, "Translating\u2026", "Translate \u00b7 HI", "en",
                      "translate-failed", "Translate the user's text into natural, everyday casual Hindi"},
                 Case{false, true, "Hinglish", true, "Translating\u2026", "Translate \u00b7 HINGLISH", "Hinglish",
                      "translate-failed", "Translate the user's text into Hinglish for someone"}}) {
    auto m = speak::mode_for(c.explain, c.translate, c.lang);
    EXPECT_EQ(m.request, c.request) << c.lang;
    EXPECT_EQ(m.label, c.label) << c.lang;
    EXPECT_EQ(m.badge, c.badge) << c.lang;
    EXPECT_EQ(m.speech_lang, c.speech) << c.lang;
    EXPECT_EQ(m.failure, c.failure) << c.lang;
    EXPECT_TRUE(m.prompt.starts_with(c.prompt_start)) << m.prompt;
    EXPECT_EQ(m.prompt.find("{}"), std::string::npos);
  }
  EXPECT_TRUE(speak::mode_for(false, true, "fr").prompt.ends_with(
      "(e.g. \"phone\", \"meeting\", \"update\") \u2014 don't force awkward native translations. Output only the "
      "translation, with no preamble or quotes."));
}

TEST_F(Speaking, ExplainAndTranslateGoThroughTheModel) {
  platform::testing::selection::set("Some selected text");
  run_on_worker([&](const fw::AppHandle& app) {
    tts(app);
    settings({{"tts_explain_mode", true}});
    run_driven([&] { speak::speak_selection(app); });
    auto syn = named("tts://synthesizing");
    ASSERT_EQ(syn.size(), 3u);
    EXPECT_EQ(syn[1].payload, synthesizing("Explaining\u2026", "Explain"));
    EXPECT_EQ(syn[2].payload, synthesizing("Generating speech\u2026", "Explain"));
    EXPECT_EQ(named("tts://speaking").at(0).payload["text"], "An explanation.");
    EXPECT_EQ(named("tts://speaking").at(0).payload["badge"], "Explain");
    EXPECT_EQ(prompts().at(0), speak::mode_for(true, false, "es").prompt);

    // A blank reply, then an error: the mode's code; only the error is logged.
    settings({{"tts_explain_mode", true}, {"tts_translate_mode", true}, {"tts_translate_lang", "hinglish"}});
    reply(std::string(" \n "));
    clear_events();
    testing::internal::CaptureStderr();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(flow(), (Strings{"synthesizing", "synthesizing", "error translate-failed"}));
    EXPECT_EQ(named("tts://synthesizing").at(1).payload, synthesizing("Translating\u2026", "Explain \u00b7 HI"));
    EXPECT_EQ(prompts().back(), speak::mode_for(true, true, "hinglish").prompt);
    reply(fail("provider down"));
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvale tts] translate-failed: provider down\n");
    // 3 s later the failed session dismisses itself, unless a newer one began.
    ASSERT_TRUE(drive_until([&] { return has("tts://dismissed"); }, 100));
    EXPECT_EQ(flow(), (Strings{"synthesizing", "synthesizing", "error translate-failed", "dismissed"}));

    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    const auto newer = ses::begin_session(app.state<TtsState>()->get(), playback(app));
    drive_steps(80);
    EXPECT_FALSE(has("tts://dismissed"));
  });
}

TEST_F(Speaking, StopsDismissesAndSupersedingSessions) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    // The vocoder waits at a gate: the render is in progress until it opens.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool open = false;
    std::atomic<int> vocoder_runs{0};
    with_runner(s, [&](eng::Graph g, const engines::onnx::Session& session,
                       std::span<const engines::onnx::NamedTensor> in) -> Result<engines::onnx::Tensor> {
      if (g == eng::Graph::Vocoder) {
        ++vocoder_runs;
        std::unique_lock lock(gate_mu);
        gate_cv.wait(lock, [&] { return open; });
      }
      return eng::run_session(g, session, in);
    });
    auto release = [&] {
      std::lock_guard lock(gate_mu);
      open = true;
      gate_cv.notify_all();
    };
    auto close_gate = [&] {
      std::lock_guard lock(gate_mu);
      open = false;
      vocoder_runs = 0;
    };
    // Starts speaking `text` in a session; answers its thread once the render is at the vocoder.
    auto start = [&](std::string text) {
      auto t = std::thread([&, text] { ASSERT_TRUE(speak::tts_replay(app, s, playback(app), text)); });
      EXPECT_TRUE(eventually([&] { return vocoder_runs.load() > 0; }));
      return t;
    };
    // Joins `t` while the clocks run.
    auto join = [&](std::thread& t) {
      std::atomic<bool> done{false};
      std::thread joiner([&] {
        t.join();
        done = true;
      });
      EXPECT_TRUE(drive_until([&] { return done.load(); }));
      joiner.join();
    };
    auto finish = [&](std::thread& t) {
      release();
      join(t);
      close_gate();
    };

    // A second session mid-render: the first emits nothing more.
    auto first = start("First one");
    clear_events();
    auto second = std::thread([&] { ASSERT_TRUE(speak::tts_replay(app, s, playback(app), "Second one")); });
    // The second session has begun (and superseded the first) once it announces itself.
    EXPECT_TRUE(eventually([&] { return has("tts://synthesizing"); }));
    release();
    join(second);
    join(first);
    EXPECT_EQ(named("tts://done").size(), 1u);
    EXPECT_EQ(named("tts://speaking").size(), 1u);
    EXPECT_EQ(named("tts://speaking").at(0).payload["text"], "Second one");
    close_gate();

    // tts_stop mid-render: no dismissed, then done, the kept speech unchanged.
    auto t = start("Stopped one");
    clear_events();
    ASSERT_TRUE(ses::tts_stop(s, playback(app)));
    finish(t);
    EXPECT_EQ(flow(), Strings{"done"});
    EXPECT_EQ(cached(s)->text, "Second one");

    // tts_dismiss: dismissed (the overlay back in the user's style), then done.
    t = start("Dismissed one");
    clear_events();
    ASSERT_TRUE(ses::tts_dismiss(app, s, playback(app)));
    finish(t);
    EXPECT_EQ(flow(), (Strings{"dismissed", "done"}));

    // A dictation starts: dismissed only.
    t = start("Interrupted one");
    clear_events();
    ses::stop_speaking(app);
    finish(t);
    EXPECT_EQ(flow(), Strings{"dismissed"});
    EXPECT_FALSE(playback(app).playing->load());
  });
}

TEST_F(Speaking, ALaterChunkFailingEndsThePlayback) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    std::atomic<int> vocoder_runs{0};
    with_runner(s, [&](eng::Graph g, const engines::onnx::Session& session,
                       std::span<const engines::onnx::NamedTensor> in) -> Result<engines::onnx::Tensor> {
      if (g == eng::Graph::Vocoder && ++vocoder_runs == 2) return fail("vocoder broke");
      return eng::run_session(g, session, in);
    });
    testing::internal::CaptureStderr();
    run_driven([&] { ASSERT_TRUE(speak::tts_replay(app, s, playback(app), three_chunks())); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvale tts] run_synthesis: render: vocoder broke\n");
    EXPECT_EQ(flow(), (Strings{"synthesizing", "speaking", "error failed"}));
    // The first chunk plays out, the stream ends, and progress stops.
    ASSERT_TRUE(drive_until([&] { return !playback(app).playing->load(); }));
    drive_steps(20);
    const auto n = named("tts://progress").size();
    drive_steps(20);
    EXPECT_EQ(named("tts://progress").size(), n);
    EXPECT_FALSE(cached(s));
  });
}

TEST_F(Speaking, PauseFreezesTheElapsedTime) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = tts(app);
    std::atomic<bool> done{false};
    std::thread t([&] {
      ASSERT_TRUE(speak::tts_replay(app, s, playback(app), "Hello world"));
      done = true;
    });
    ASSERT_TRUE(drive_until([&] { return audio::playback::elapsed_ms(playback(app)) > 0; }));
    ASSERT_TRUE(ses::tts_pause(playback(app)));
    const auto at = audio::playback::elapsed_ms(playback(app));
    const auto before = named("tts://progress").size();
    drive_steps(30);
    EXPECT_EQ(audio::playback::elapsed_ms(playback(app)), at);
    auto progress = named("tts://progress");
    EXPECT_GT(progress.size(), before);
    EXPECT_EQ(progress.back().payload["elapsed_ms"], at);
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(ses::tts_resume(playback(app)));
    EXPECT_TRUE(drive_until([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(flow().back(), "done");
  });
}

TEST_F(Speaking, BadInput) {
  run_on_worker([&](const fw::AppHandle& app) {
    tts(app);
    // Accessibility denied: nothing is captured, no keystroke.
    platform::testing::selection::set("Hello");
    platform::permissions::set_granted(platform::permissions::Permission::Accessibility, false);
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(flow(), (Strings{"synthesizing", "error accessibility"}));
    EXPECT_TRUE(platform::testing::keyboard::posted().empty());
    platform::permissions::reset();

    // No selection, and the copy changes nothing: empty, the old text stays.
    auto& board = platform::pasteboard();
    board.write_objects({{platform::PasteboardItem::Kind::Text, "old text"}});
    platform::testing::selection::set("   ");
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(flow(), (Strings{"synthesizing", "error empty"}));
    EXPECT_EQ(platform::testing::keyboard::posted().size(), 2u);  // Command+C down and up
    EXPECT_EQ(board.read_text(), "old text");

    // The focused app copies its selection: spoken, and an image-only
    // pasteboard (no plain text before) keeps the copied selection.
    const platform::PasteboardItem image{platform::PasteboardItem::Kind::Png, "\x89PNG fake"};
    board.write_objects({image});
    fw::ScopedServices<tts::session::Services> copying(app, [&](tts::session::Services& svc) {
      svc.post_copy = [&]() -> Result<void> {
        board.write_objects({{platform::PasteboardItem::Kind::Text, "  Copied words \n"}});
        return {};
      };
    });
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(named("tts://speaking").at(0).payload["text"], "Copied words");
    EXPECT_EQ(board.items(), (std::vector<platform::PasteboardItem>{{platform::PasteboardItem::Kind::Text, "  Copied words \n"}}));
    // Text and an image before: both come back over the copied words.
    const std::vector<platform::PasteboardItem> both{{platform::PasteboardItem::Kind::Text, "kept"}, image};
    board.write_objects(both);
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(named("tts://speaking").at(0).payload["text"], "Copied words");
    EXPECT_EQ(board.items(), both);
    // An empty pasteboard keeps the copied text.
    board.write_objects({});
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(board.read_text(), "  Copied words \n");

    // No vocoder: not-installed, logged.
    platform::testing::selection::set("Hello");
    app.state<TtsState>()->get().unload();
    fs::remove(data() / "models" / "supertonic-3" / "onnx" / "vocoder.onnx");
    clear_events();
    testing::internal::CaptureStderr();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[korvale tts] run_synthesis: Speech model not installed \u2014 download it in Settings \u2192 "
              "Text-to-speech.\n");
    EXPECT_EQ(flow(), (Strings{"synthesizing", "error not-installed"}));

    // A model the catalogue does not know: failed.
    settings({{"tts_model", "x"}});
    clear_events();
    run_driven([&] { speak::speak_selection(app); });
    EXPECT_EQ(flow(), (Strings{"synthesizing", "error failed"}));
  });
}
