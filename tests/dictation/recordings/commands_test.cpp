// The recordings commands with a fake speech-to-text and translator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modules/dictation/recordings/commands.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/dictation/recordings/wav.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace rc = recordings::commands;
namespace ix = recordings::index;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Fakes {
  std::mutex mu;
  std::string transcript = "  fresh words  ";
  std::optional<std::string> transcribe_error;
  std::optional<std::string> language_hint;
  uint32_t rate = 0;
  size_t samples = 0;
  Result<std::string> translation = std::string("übersetzt");
  std::vector<std::tuple<std::string, std::string, std::string>> translate_calls;
  std::vector<std::string> opened;
  std::function<void()> during_transcription;
};

class RecordingsCommands : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<whisper::types::WhisperState>();
  }

  fs::path folder() const { return home_.root() / "Documents" / "korvale" / "recordings"; }

  // Installs the fakes into the app's services.
  void install(const fw::AppHandle& app) {
    auto f = fakes;
    fw::edit_services<rc::Services>(app, [f](rc::Services& s) {
    s.transcribe_offline = [f](const fw::AppHandle&, std::vector<float> samples,
                               uint32_t rate, std::optional<std::string> lang) -> Result<std::string> {
      if (f->during_transcription) f->during_transcription();
      std::lock_guard lock(f->mu);
      f->rate = rate, f->samples = samples.size(), f->language_hint = lang;
      if (samples.empty()) return fail("no audio capture");
      if (f->transcribe_error) return fail(*f->transcribe_error);
      return f->transcript;
    };
    s.current_engine_label = [](const fw::AppHandle&) { return std::string("parakeet"); };
    s.translate = [f](const fw::AppHandle&, const std::string& text, const std::string& from,
                      const std::string& to) -> Result<std::string> {
      std::lock_guard lock(f->mu);
      f->translate_calls.emplace_back(text, from, to);
      return f->translation;
    };
    s.open_folder = [f](const std::string& path) -> Result<void> {
      std::lock_guard lock(f->mu);
      f->opened.push_back(path);
      return {};
    };
    });
  }

  ix::RecordingMeta saved(std::string transcript, size_t samples = 1600) {
    ix::NewRecording r;
    r.transcript = std::move(transcript);
    r.model = "old-model";
    r.engine = "local";
    r.created_at = 1700000000;
    auto m = ix::save_recording_at(folder(), r, std::vector<float>(samples, 0.25f));
    EXPECT_TRUE(m);
    return *m;
  }

  size_t changed_events() { return named("recordings://changed").size(); }

  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
};

}  // namespace

TEST_F(RecordingsCommands, SavingADictation) {
  run_app([&](const fw::AppHandle& app) {
    std::vector<float> s(48000, 0.5f);
    ASSERT_TRUE(ix::save_dictation(app, s, 48000, "  Hallo Welt \n", "Hello world", "en", "de", "medium", "local"));
    EXPECT_EQ(changed_events(), 1u);
    // A translation language with a blank source is dropped.
    ASSERT_TRUE(ix::save_dictation(app, s, 48000, "   ", " kept as is ", "en", std::nullopt, "medium", "local"));
    auto items = ix::read_index(folder());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "Hallo Welt");
    EXPECT_EQ(items[0].transcript, "Hallo Welt");
    EXPECT_EQ(items[0].translation, "Hello world");
    EXPECT_EQ(items[0].translation_lang, "en");
    EXPECT_EQ(items[0].language, "de");
    EXPECT_EQ(items[0].duration_ms, 1000u);
    EXPECT_EQ(items[0].sample_rate, 16000u);
    EXPECT_EQ(read_file(folder() / "Hallo Welt.txt"), "Hallo Welt");
    EXPECT_EQ(read_file(folder() / "Hallo Welt.wav").size(), 44u + 2 * 16000);
    EXPECT_EQ(items[1].transcript, " kept as is ");
    EXPECT_EQ(items[1].translation, std::nullopt);
    EXPECT_EQ(items[1].translation_lang, std::nullopt);
    // No samples at 48 kHz: nothing written, no event.
    EXPECT_EQ(ix::save_dictation(app, {}, 48000, "", "x", std::nullopt, std::nullopt, "m", "e").error(),
              "no samples to resample");
    EXPECT_EQ(ix::read_index(folder()).size(), 2u);
    EXPECT_EQ(changed_events(), 2u);
    // No samples at 16 kHz: a bare header and 0 ms.
    ASSERT_TRUE(ix::save_dictation(app, {}, 16000, "", "quiet", std::nullopt, std::nullopt, "m", "e"));
    EXPECT_EQ(read_file(folder() / "quiet.wav").size(), 44u);
  });
}

TEST_F(RecordingsCommands, ListingReadingAndDeleting) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    EXPECT_EQ(*rc::recordings_list(app), Json::array());
    EXPECT_FALSE(fs::exists(folder()));
    auto m = saved("Play me", 100);
    auto list = rc::recordings_list(app);
    ASSERT_EQ(list->size(), 1u);
    const Json& e = (*list)[0];
    EXPECT_EQ(e["id"], "Play me");
    EXPECT_EQ(e["audio_path"], (folder() / "Play me.wav").string());
    EXPECT_EQ(e.size(), 14u);
    EXPECT_EQ(std::prev(e.end()).key(), "audio_path");

    auto bytes = rc::recordings_read_audio(app, "Play me");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 44u + 200u);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read_file(folder() / "Play me.wav"));

    for (const std::string& bad : std::vector<std::string>{"../x", "", std::string("a\0b", 3), "a/b"}) {
      EXPECT_EQ(rc::recordings_read_audio(app, bad).error(), "invalid id");
      EXPECT_EQ(rc::recordings_delete(app, bad).error(), "invalid id");
      EXPECT_EQ(rc::recordings_set_favorite(app, bad, true).error(), "invalid id");
      EXPECT_EQ(rc::recordings_translate(app, bad, "fr").error(), "invalid id");
      EXPECT_EQ(rc::recordings_retranscribe(app, bad).error(), "invalid id");
    }
    EXPECT_EQ(rc::recordings_read_audio(app, "nobody").error(), "recording not found");
    EXPECT_EQ(changed_events(), 0u);

    fs::remove(folder() / "Play me.wav");
    EXPECT_EQ(rc::recordings_read_audio(app, "Play me").error(), "read audio: No such file or directory");
    EXPECT_EQ(*rc::recordings_list(app), Json::array());
    ASSERT_TRUE(rc::recordings_delete(app, "Play me"));
    EXPECT_FALSE(fs::exists(folder() / "Play me.txt"));
    EXPECT_TRUE(ix::read_index(folder()).empty());
    EXPECT_EQ(changed_events(), 1u);
    ASSERT_TRUE(rc::recordings_delete(app, "nobody"));
    EXPECT_EQ(changed_events(), 2u);
  });
}

TEST_F(RecordingsCommands, AnEntryNamingAPathIsNeverRead) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    std::ofstream(home_.root() / "secret") << "private";
    fs::create_directories(folder());
    std::ofstream(folder() / ".library.json")
        << R"({"items":[{"id":"evil","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"../../../secret","text_file":"../../../secret","sample_rate":16000}]})";
    EXPECT_EQ(rc::recordings_read_audio(app, "evil").error(), "read audio: invalid file name");
    EXPECT_EQ(rc::recordings_retranscribe(app, "evil").error(), "read wav: invalid file name");
    ASSERT_TRUE(rc::recordings_delete(app, "evil"));
    EXPECT_EQ(read_file(home_.root() / "secret"), "private");
  });
}

TEST_F(RecordingsCommands, FavouriteRewritesOnlyThatField) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    auto a = saved("alpha");
    auto b = saved("beta");
    ASSERT_TRUE(rc::recordings_set_favorite(app, "alpha", true));
    EXPECT_EQ(changed_events(), 1u);
    a.favorite = true;
    EXPECT_EQ(ix::read_index(folder()), (std::vector<ix::RecordingMeta>{a, b}));
    const std::string before = read_file(folder() / ".library.json");
    EXPECT_EQ(rc::recordings_set_favorite(app, "gamma", true).error(), "recording not found");
    EXPECT_EQ(read_file(folder() / ".library.json"), before);
    EXPECT_EQ(changed_events(), 1u);
    // The same value again still rewrites and emits.
    ASSERT_TRUE(rc::recordings_set_favorite(app, "alpha", true));
    EXPECT_EQ(changed_events(), 2u);
  });
}

TEST_F(RecordingsCommands, OpenFolderAndClearAll) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    ASSERT_TRUE(rc::recordings_clear_all(app));  // no folder yet
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_FALSE(fs::exists(folder()));
    ASSERT_TRUE(rc::recordings_open_folder(app));
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(fakes->opened, std::vector<std::string>{folder().string()});
    EXPECT_EQ(changed_events(), 1u);

    saved("one");
    fs::create_directories(folder() / "legacy");
    std::ofstream(folder() / "stray.bin") << "x";
    std::ofstream(folder() / "x.wav.partial") << "x";
    ASSERT_TRUE(rc::recordings_clear_all(app));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(*rc::recordings_list(app), Json::array());
    EXPECT_EQ(changed_events(), 2u);

    fw::edit_services<rc::Services>(app, [](rc::Services& s) {
      s.open_folder = [](const std::string&) -> Result<void> { return fail("No such file or directory"); };
    });
    EXPECT_EQ(rc::recordings_open_folder(app).error(), "open: No such file or directory");
  });
}

TEST_F(RecordingsCommands, ReTranscribingWithoutATranslation) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    auto m = saved("old words", 1600);
    auto r = rc::recordings_retranscribe(app, "old words");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "fresh words");
    EXPECT_EQ(fakes->rate, 16000u);
    EXPECT_EQ(fakes->samples, 1600u);
    EXPECT_EQ(fakes->language_hint, std::nullopt);
    EXPECT_TRUE(fakes->translate_calls.empty());
    auto items = ix::read_index(folder());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].transcript, "fresh words");
    EXPECT_EQ(items[0].model, "medium");  // the settings' model
    EXPECT_EQ(items[0].engine, "parakeet");
    EXPECT_EQ(items[0].id, "old words");  // files keep their names
    EXPECT_EQ(read_file(folder() / "old words.txt"), "fresh words");
    EXPECT_EQ(changed_events(), 1u);

    // Only white space: an empty transcript, an emptied text file.
    fakes->transcript = " \n ";
    EXPECT_EQ(*rc::recordings_retranscribe(app, "old words"), "");
    EXPECT_EQ(read_file(folder() / "old words.txt"), "");

    // A transcription error is the reply; the entry stays.
    fakes->transcribe_error = "engine failed";
    const std::string before = read_file(folder() / ".library.json");
    EXPECT_EQ(rc::recordings_retranscribe(app, "old words").error(), "engine failed");
    EXPECT_EQ(read_file(folder() / ".library.json"), before);
  });
}

TEST_F(RecordingsCommands, ReTranscribingTranslatesAgain) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    saved("words");
    ASSERT_TRUE(ix::update_meta_at(folder(), "words", ix::translation_change("alt", "de")));
    ASSERT_TRUE(rc::recordings_retranscribe(app, "words"));
    ASSERT_EQ(fakes->translate_calls.size(), 1u);
    EXPECT_EQ(fakes->translate_calls[0], std::make_tuple(std::string("fresh words"), std::string("auto"), std::string("de")));
    auto m = ix::read_index(folder())[0];
    EXPECT_EQ(m.translation, "übersetzt");
    EXPECT_EQ(m.translation_lang, "de");

    for (Result<std::string> bad : {Result<std::string>(fail("provider down")), Result<std::string>(" \t ")}) {
      ASSERT_TRUE(ix::update_meta_at(folder(), "words", ix::translation_change("alt", "de")));
      fakes->translation = bad;
      ASSERT_TRUE(rc::recordings_retranscribe(app, "words"));
      m = ix::read_index(folder())[0];
      EXPECT_EQ(m.translation, std::nullopt);
      EXPECT_EQ(m.translation_lang, std::nullopt);
    }
  });
}

TEST_F(RecordingsCommands, ReTranscribingEdgeCases) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    saved("silent", 0);  // a 44-byte WAV
    const std::string before = read_file(folder() / ".library.json");
    EXPECT_EQ(rc::recordings_retranscribe(app, "silent").error(), "no audio capture");
    EXPECT_EQ(read_file(folder() / ".library.json"), before);

    // Deleted while the transcription ran: not found, and no text file.
    saved("going");
    fakes->during_transcription = [&] { ASSERT_TRUE(ix::delete_at(folder(), "going")); };
    EXPECT_EQ(rc::recordings_retranscribe(app, "going").error(), "recording not found");
    EXPECT_FALSE(fs::exists(folder() / "going.txt"));
    fakes->during_transcription = nullptr;

    // An entry without a text file writes none.
    saved("no text");
    ASSERT_TRUE(ix::update_meta_at(folder(), "no text", [](ix::RecordingMeta& m) { m.text_file.clear(); }));
    fs::remove(folder() / "no text.txt");
    ASSERT_TRUE(rc::recordings_retranscribe(app, "no text"));
    EXPECT_FALSE(fs::exists(folder() / "no text.txt"));
    EXPECT_EQ(rc::recordings_retranscribe(app, "nobody").error(), "recording not found");
  });
}

TEST_F(RecordingsCommands, Translating) {
  run_app([&](const fw::AppHandle& app) {
    install(app);
    saved("hello there");
    ASSERT_TRUE(ix::update_meta_at(folder(), "hello there", [](ix::RecordingMeta& m) { m.language = "en"; }));
    fakes->translation = std::string(" bonjour ");
    EXPECT_EQ(*rc::recordings_translate(app, "hello there", "fr"), " bonjour ");
    EXPECT_EQ(fakes->translate_calls.back(),
              std::make_tuple(std::string("hello there"), std::string("en"), std::string("fr")));
    auto m = ix::read_index(folder())[0];
    EXPECT_EQ(m.translation, " bonjour ");
    EXPECT_EQ(m.translation_lang, "fr");
    EXPECT_EQ(changed_events(), 1u);

    // A later re-transcription translates into the same language.
    ASSERT_TRUE(rc::recordings_retranscribe(app, "hello there"));
    EXPECT_EQ(std::get<2>(fakes->translate_calls.back()), "fr");
    EXPECT_EQ(std::get<1>(fakes->translate_calls.back()), "en");

    fakes->translation = fail("no key");
    const std::string before = read_file(folder() / ".library.json");
    EXPECT_EQ(rc::recordings_translate(app, "hello there", "es").error(), "no key");
    EXPECT_EQ(read_file(folder() / ".library.json"), before);
    EXPECT_EQ(rc::recordings_translate(app, "nobody", "es").error(), "recording not found");
    EXPECT_EQ(changed_events(), 2u);
  });
}

TEST_F(RecordingsCommands, WithoutServicesTheDefaultsAnswer) {
  run_app([&](const fw::AppHandle& app) {
    saved("plain");
    // Re-transcription has no default: the shell fills it at start-up.
    EXPECT_FALSE(rc::Services::defaults().transcribe_offline);
    // Translation goes to the language-model subsystem (no local model here).
    EXPECT_EQ(rc::recordings_translate(app, "plain", "fr").error(),
              "Local model not installed — download one in Settings → AI.");
    EXPECT_EQ(rc::Services::defaults().current_engine_label(app), "local");
  });
}
