// The recordings library on disk: names, saves, the index file, listing with
// the move of older sub-folders, deletes and changes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "modules/dictation/recordings/index.hpp"
#include "modules/dictation/recordings/wav.hpp"
#include "modules/speech/whisper/resample.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace ix = recordings::index;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

ix::NewRecording rec(std::string transcript, uint64_t created_at = 1700000000) {
  ix::NewRecording r;
  r.transcript = std::move(transcript);
  r.model = "medium";
  r.engine = "local";
  r.created_at = created_at;
  r.duration_ms = 1000;
  return r;
}

class Library : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.root() / "Documents" / "korvale" / "recordings"; }
  std::vector<std::string> ids(const std::vector<ix::RecordingMeta>& ms) {
    std::vector<std::string> out;
    for (auto& m : ms) out.push_back(m.id);
    return out;
  }
  testsupport::TempHome home_;
};

}  // namespace

TEST_F(Library, BaseNamesFromTranscripts) {
  struct Row {
    std::string text, base;
  };
  const std::vector<Row> rows = {
      {"\n  \r\n  Hello: world?  \nsecond", "Hello world"},
      {"Okay. Thanks...", "Okay. Thanks"},
      {"...", "Dictation"},
      {"", "Dictation"},
      {" \t\n \n", "Dictation"},
      {"Well..so", "Well.so"},
      {"a....b..", "a.b"},
      {"../../etc/passwd", ". . etc passwd"},
      {"a/b\\c*d\"e<f>g|h", "a b c d e f g h"},
      {"tab\there\x01" "bell\x7f", "tab here bell"},
      {"Grüße aus Köln — schön", "Grüße aus Köln — schön"},
      {std::string(48, 'x') + " .yz", std::string(48, 'x')},
      {std::string(60, 'y'), std::string(50, 'y')},
      {"\xF0\x9F\x98\x80" + std::string(60, 'e'), "\xF0\x9F\x98\x80" + std::string(49, 'e')},
  };
  for (const auto& row : rows) {
    const std::string base = ix::sanitize_base(row.text);
    EXPECT_EQ(base, row.base) << row.text;
    EXPECT_TRUE(ix::valid_id(base)) << base;
  }
}

TEST_F(Library, NamesAreMadeUniqueByTheirWavOnly) {
  auto a = ix::save_recording_at(folder(), rec(""), {});
  auto b = ix::save_recording_at(folder(), rec("  "), {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "Dictation");
  EXPECT_EQ(b->id, "Dictation (2)");
  EXPECT_EQ(b->audio_file, "Dictation (2).wav");
  EXPECT_EQ(b->text_file, "Dictation (2).txt");
  write_file(folder() / "Dictation (3).wav", "stray");
  write_file(folder() / "Dictation (4).txt", "stray");
  EXPECT_EQ(ix::save_recording_at(folder(), rec(""), {})->id, "Dictation (4)");
}

TEST_F(Library, ASaveWritesTheWavTheTextAndTheEntry) {
  std::vector<float> s(16000, 0.25f);
  auto m = ix::save_recording_at(folder(), rec("Hello world"), s);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(read_file(folder() / "Hello world.txt"), "Hello world");
  EXPECT_EQ(read_file(folder() / "Hello world.wav").size(), 44u + 32000u);
  EXPECT_EQ(ix::read_index(folder()), std::vector<ix::RecordingMeta>{*m});
  EXPECT_FALSE(m->favorite);
  EXPECT_EQ(m->sample_rate, 16000u);
}

TEST_F(Library, TheIndexMatchesItsGoldenFile) {
  ix::RecordingMeta a;
  a.id = "Hello world";
  a.created_at = 1700000000;
  a.duration_ms = 1500;
  a.transcript = "Hello world";
  a.model = "medium";
  a.engine = "local";
  a.audio_file = "Hello world.wav";
  a.text_file = "Hello world.txt";
  a.sample_rate = 16000;
  ix::RecordingMeta b = a;
  b.id = "Guten Tag";
  b.transcript = "Guten \"Tag\"\n";
  b.language = "de";
  b.favorite = true;
  b.translation = "Good day";
  b.translation_lang = "en";
  b.created_at = 1700000001;
  ASSERT_TRUE(ix::write_index(folder(), {a, b}));
  EXPECT_EQ(read_file(folder() / ".library.json"),
            read_file(fs::path(KORVALE_SOURCE_DIR) / "tests/dictation/recordings/golden_library.json"));
  EXPECT_EQ(ix::read_index(folder()), (std::vector<ix::RecordingMeta>{a, b}));
  ASSERT_TRUE(ix::write_index(folder(), {}));
  EXPECT_EQ(read_file(folder() / ".library.json"), "{\n  \"items\": []\n}");
}

TEST_F(Library, EntriesAreReadStrictly) {
  const std::string good =
      R"({"id":"a","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav","sample_rate":16000,"extra":[1]})";
  write_file(folder() / ".library.json", "{\"items\":[" + good + "]}");
  auto items = ix::read_index(folder());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text_file, "");
  EXPECT_EQ(items[0].language, std::nullopt);
  for (const std::string bad : {
           R"({"items":[{"id":"a","id":"b","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav","sample_rate":16000}]})",
           R"({"items":[{"id":"a","created_at":"1","duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav","sample_rate":16000}]})",
           R"({"items":[{"id":"a","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav"}]})",
           R"({"items":[{"id":"a","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav","sample_rate":70000000000}]})",
           R"({"items":{}})", "{", ""}) {
    write_file(folder() / ".library.json", bad);
    EXPECT_TRUE(ix::read_index(folder()).empty()) << bad;
  }
}

TEST_F(Library, AnUnreadableIndexIsKeptAsideByTheFirstWriter) {
  const std::string dup =
      R"({"items":[{"id":"a","id":"a","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"a.wav","sample_rate":16000}]})";
  write_file(folder() / ".library.json", dup);
  // Reading and changing an entry write nothing.
  EXPECT_TRUE(ix::list_metas_at(folder()).empty());
  EXPECT_EQ(ix::update_meta_at(folder(), "a", ix::favorite_change(true)).error(), "recording not found");
  EXPECT_EQ(read_file(folder() / ".library.json"), dup);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(ix::save_recording_at(folder(), rec("new"), {}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[korvale recordings] index unreadable"), std::string::npos) << log;
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(folder()))
    if (e.path().filename().string().starts_with(".library.json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(\.library\.json\.corrupt-\d+)")));
  EXPECT_EQ(read_file(aside[0]), dup);
  EXPECT_EQ(ids(ix::read_index(folder())), std::vector<std::string>{"new"});
}

TEST_F(Library, ListingHidesEntriesWithoutAudioAndKeepsSaveOrderWithinASecond) {
  auto a = ix::save_recording_at(folder(), rec("first", 100), {});
  auto b = ix::save_recording_at(folder(), rec("second", 100), {});
  auto c = ix::save_recording_at(folder(), rec("newest", 200), {});
  auto d = ix::save_recording_at(folder(), rec("gone", 300), {});
  ASSERT_TRUE(a && b && c && d);
  fs::remove(folder() / "gone.wav");
  EXPECT_EQ(ids(ix::list_metas_at(folder())), (std::vector<std::string>{"newest", "first", "second"}));
  // Still in the index, and deletable.
  EXPECT_EQ(ix::read_index(folder()).size(), 4u);
  ASSERT_TRUE(ix::delete_at(folder(), "gone"));
  EXPECT_FALSE(fs::exists(folder() / "gone.txt"));
  EXPECT_EQ(ix::read_index(folder()).size(), 3u);
  // Deleting an unknown id writes the index back unchanged.
  const std::string before = read_file(folder() / ".library.json");
  ASSERT_TRUE(ix::delete_at(folder(), "nobody"));
  EXPECT_EQ(read_file(folder() / ".library.json"), before);
  EXPECT_TRUE(ix::list_metas_at(home_.root() / "nothing").empty());
  EXPECT_FALSE(fs::exists(home_.root() / "nothing"));
}

TEST_F(Library, OlderSubFoldersAreMovedIn) {
  auto legacy = [&](const std::string& dir, const std::string& meta, bool audio = true) {
    write_file(folder() / dir / "meta.json", meta);
    if (audio) {
      ASSERT_TRUE(recordings::wav::write_wav_mono16(folder() / dir / "audio.wav", std::vector<float>(8, 0.1f), 44100));
    }
  };
  const std::string meta =
      R"({"id":"old","created_at":5,"duration_ms":9,"transcript":"Standup notes\nmore","model":"small","engine":"local","favorite":true,"audio_file":"audio.wav","text_file":"","sample_rate":44100,"translation":null})";
  legacy("one", meta);
  legacy("two", meta);
  legacy("no-audio", meta, false);
  legacy("broken", R"({"id":"x"})");
  ASSERT_TRUE(ix::save_recording_at(folder(), rec("existing", 1), {}));

  auto listed = ix::list_metas_at(folder());
  std::vector<std::string> got = ids(listed);
  EXPECT_EQ(got, (std::vector<std::string>{"Standup notes", "Standup notes (2)", "existing"}));
  EXPECT_EQ(ids(ix::read_index(folder())), (std::vector<std::string>{"existing", "Standup notes", "Standup notes (2)"}));
  for (const auto& m : listed) {
    if (m.id == "existing") continue;
    EXPECT_EQ(m.audio_file, m.id + ".wav");
    EXPECT_EQ(m.text_file, m.id + ".txt");
    EXPECT_EQ(read_file(folder() / m.text_file), "Standup notes\nmore");
    EXPECT_TRUE(m.favorite);
    EXPECT_EQ(m.sample_rate, 44100u);
  }
  EXPECT_FALSE(fs::exists(folder() / "one"));
  EXPECT_FALSE(fs::exists(folder() / "two"));
  EXPECT_TRUE(fs::exists(folder() / "no-audio" / "meta.json"));
  EXPECT_TRUE(fs::exists(folder() / "broken" / "meta.json"));
  // The incomplete ones stay at every listing.
  EXPECT_EQ(ix::list_metas_at(folder()).size(), 3u);
  EXPECT_TRUE(fs::exists(folder() / "broken"));
}

TEST_F(Library, AFailedMigrationPutsTheAudioBack) {
  write_file(folder() / "old" / "meta.json",
             R"({"id":"old","created_at":5,"duration_ms":9,"transcript":"Kept","model":"m","engine":"local","favorite":false,"audio_file":"audio.wav","sample_rate":16000})");
  write_file(folder() / "old" / "audio.wav", "RIFF-old");
  // The index cannot be written: its temporary name is taken by a folder.
  fs::create_directories(folder() / ".library.json.partial" / "x");
  EXPECT_TRUE(ix::list_metas_at(folder()).empty());
  EXPECT_EQ(read_file(folder() / "old" / "audio.wav"), "RIFF-old");
  EXPECT_FALSE(fs::exists(folder() / "Kept.wav"));
  EXPECT_FALSE(fs::exists(folder() / "Kept.txt"));
  fs::remove_all(folder() / ".library.json.partial");
  auto listed = ix::list_metas_at(folder());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(read_file(folder() / "Kept.wav"), "RIFF-old");
}

TEST_F(Library, NamesFromTheIndexNeverLeaveTheFolder) {
  write_file(home_.root() / "secret", "do not touch");
  write_file(home_.root() / "Documents" / "secret.txt", "do not touch");
  const std::string entry =
      R"({"id":"evil","created_at":1,"duration_ms":2,"transcript":"t","model":"m","engine":"e","favorite":false,"audio_file":"../../../secret","text_file":"/)" +
      (home_.root() / "Documents" / "secret.txt").string().substr(1) + R"(","sample_rate":16000})";
  write_file(folder() / ".library.json", "{\"items\":[" + entry + "]}");
  EXPECT_TRUE(ix::list_metas_at(folder()).empty());
  ASSERT_TRUE(ix::delete_at(folder(), "evil"));
  EXPECT_EQ(read_file(home_.root() / "secret"), "do not touch");
  EXPECT_EQ(read_file(home_.root() / "Documents" / "secret.txt"), "do not touch");
  EXPECT_TRUE(ix::read_index(folder()).empty());
}

TEST_F(Library, ParallelSavesAndFavouritesLoseNothing) {
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(ix::save_recording_at(folder(), rec("base " + std::to_string(i)), {}));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 25; ++i) {
    threads.emplace_back([&, i] {
      if (!ix::save_recording_at(folder(), rec("same words"), {})) ++failures;
    });
    threads.emplace_back([&, i] {
      if (!ix::update_meta_at(folder(), "base " + std::to_string(i), ix::favorite_change(true))) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto items = ix::read_index(folder());
  ASSERT_EQ(items.size(), 50u);
  std::set<std::string> unique;
  int favourites = 0;
  for (auto& m : items) {
    unique.insert(m.id);
    favourites += m.favorite;
    EXPECT_TRUE(fs::exists(folder() / m.audio_file)) << m.id;
  }
  EXPECT_EQ(unique.size(), 50u);
  EXPECT_EQ(favourites, 25);
}

TEST_F(Library, ChangesReplaceOnlyTheirFields) {
  auto m = ix::save_recording_at(folder(), rec("keep me"), {});
  auto other = ix::save_recording_at(folder(), rec("other"), {});
  ASSERT_TRUE(m && other);
  auto t = ix::update_meta_at(folder(), "keep me", ix::translation_change("traduit", "fr"));
  ASSERT_TRUE(t);
  ix::RecordingMeta want = *m;
  want.translation = "traduit";
  want.translation_lang = "fr";
  EXPECT_EQ(*t, want);
  EXPECT_EQ(ix::read_index(folder()), (std::vector<ix::RecordingMeta>{want, *other}));
  auto r = ix::update_meta_at(folder(), "keep me",
                              ix::retranscription_change("new", "large", "cloud", "de", std::nullopt, std::nullopt));
  EXPECT_EQ(r->transcript, "new");
  EXPECT_EQ(r->language, "de");
  EXPECT_EQ(r->translation, std::nullopt);
  EXPECT_EQ(r->created_at, m->created_at);
  EXPECT_EQ(ix::update_meta_at(folder(), "nobody", ix::favorite_change(true)).error(), "recording not found");
}

TEST_F(Library, ValidIds) {
  for (std::string_view bad : {"", "../x", "a/b", "a\\b", "..", "x..y"}) EXPECT_FALSE(ix::valid_id(bad)) << bad;
  EXPECT_FALSE(ix::valid_id(std::string_view("a\0b", 3)));
  for (std::string_view good : {"Hello world", "Dictation (2)", ".hidden", "a.b"}) EXPECT_TRUE(ix::valid_id(good)) << good;
}

TEST_F(Library, ResamplingTo16k) {
  namespace we = whisper::engine;
  EXPECT_EQ(we::resample_to_16k({}, 16000)->size(), 0u);
  EXPECT_EQ(we::resample_to_16k({}, 48000).error(), "no samples to resample");
  const float one[] = {1.0f};
  EXPECT_EQ(we::resample_to_16k(one, 0).error(), "no samples to resample");
  std::vector<float> in(48000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 3);
  auto out = we::resample_to_16k(in, 48000);
  ASSERT_EQ(out->size(), 16000u);
  EXPECT_FLOAT_EQ((*out)[0], 1.0f);
  const float five[] = {1, 2, 3, 4, 5};
  auto up = we::resample_to_16k(five, 8000);  // width 0.5: each input twice
  EXPECT_EQ(*up, (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
  const float seven[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(*we::resample_to_16k(seven, 44100), (std::vector<float>{1.5f, 4}));  // width 2.75625
}
