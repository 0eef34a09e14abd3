// The phone's dictation languages and processing mode on the settings
// document: the lists by speech model with pinned languages first, the
// changes with their refusals, and the mode switch with its unloads.
#include <gtest/gtest.h>

#include "modules/models/language/language.hpp"
#include "modules/remote/tools/languages.hpp"
#include "modules/remote/tools/mode.hpp"
#include "remote/phone_app.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace languages = korvale::remote::languages;
namespace mode = korvale::remote::mode;

namespace {

class PhoneSettings : public PhoneApp {
 protected:
  static std::vector<std::string> codes(const std::vector<remote::protocol::Lang>& langs, std::size_t n = 100) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < langs.size() && i < n; ++i) out.push_back(langs[i].code);
    return out;
  }
  // The one message now queued for the phone, as JSON.
  Json answer() {
    auto queued = outbox();
    EXPECT_EQ(queued.size(), 1u) << Json(queued).dump();
    return queued.empty() ? Json() : Json::parse(queued.back());
  }
};

Json langs(std::initializer_list<std::string_view> codes) {
  Json out = Json::array();
  for (auto c : codes) out.push_back({{"code", c}, {"name", language::name_of(c)}});
  return out;
}

}  // namespace

TEST_F(PhoneSettings, SourcesFollowTheSpeechModelAndPinnedLanguagesComeFirst) {
  seed_catalog(Json::array({stt("medium.en", "whisper-cpp"), stt("pk-en", "sherpa-onnx", langs({"en"})),
                            stt("pk-eu", "sherpa-onnx", langs({"de", "fr", "it", "en"}))}));
  struct Row {
    std::string model;  // selected and installed; "" for none installed
    Json favorites;
    std::vector<std::string> sources;  // the first ones
    std::size_t source_count;
    bool locked;
    std::uint32_t pinned;
  };
  const Row rows[] = {
      {"medium.en", {"en"}, {"en"}, 1, true, 1},
      {"pk-en", {"de"}, {"en"}, 1, true, 2},
      {"", {"en"}, {"en", "zh", "de", "es"}, 100, false, 1},
      {"", {"fr", "en", "fr", "auto"}, {"en", "fr", "zh", "de"}, 100, false, 2},
      {"pk-eu", {"it"}, {"it", "en", "de", "fr"}, 4, false, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model + " " + row.favorites.dump());
    std::filesystem::remove_all(models());
    if (!row.model.empty())
      for (auto& e : Json::parse(std::ifstream(data() / "model-catalog.json")))
        if (e["id"] == row.model) install(e);
    seed_settings({{"whisper_model", row.model.empty() ? "medium" : row.model},
                   {"language_favorites", row.favorites},
                   {"transcribe_language", "de"},
                   {"translation", {{"enabled", true}, {"target_lang", "fr"}}}});
    auto st = languages::state(app());
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(codes(st->sources, row.sources.size()), row.sources);
    EXPECT_EQ(st->sources.size(), row.source_count);
    EXPECT_EQ(st->locked, row.locked);
    EXPECT_EQ(st->pinned, row.pinned);
    ASSERT_EQ(st->targets.size(), 100u);
    EXPECT_EQ(st->transcribe, "de");
    EXPECT_TRUE(st->translate);
    EXPECT_EQ(st->target, "fr");
    EXPECT_EQ(Json(st->favorites), row.favorites);
    // Targets: the Whisper list with the pinned ones moved up, nothing lost.
    std::vector<std::string> pinned_targets;
    for (auto& l : st->targets)
      if (l.code == "en" || std::find(row.favorites.begin(), row.favorites.end(), l.code) != row.favorites.end())
        pinned_targets.push_back(l.code);
    EXPECT_EQ(codes(st->targets, pinned_targets.size()), pinned_targets);
    auto sorted = codes(st->targets);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> all;
    for (auto& l : language::whisper_langs()) all.push_back(l.code);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(sorted, all);
  }
  EXPECT_EQ(languages::pinned_count({"fr", "en", "fr", "auto"}), 2u);
  EXPECT_EQ(languages::pinned_count({}), 1u);
}

TEST_F(PhoneSettings, LanguageChangesAreSavedOrRefusedAndAlwaysAnswered) {
  struct Row {
    std::string transcribe, target;
    bool translate;
    bool applied;
    bool enabled_after;
  };
  const Row rows[] = {
      {"de", "de", true, true, false},       // the same real language: translation off
      {"auto", "de", true, true, true},      // automatic source keeps it on
      {"fr", "en", false, true, false},
      {"xx-bogus", "en", true, false, false},
      {"de", "xx", true, false, false},      // a target outside the Whisper list
      {"", "en", true, false, false},
      {"de", "auto", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.transcribe + " -> " + row.target);
    seed_settings({{"transcribe_language", "it"}, {"translation", {{"enabled", false}, {"target_lang", "en"}}}});
    const Json before = settings_file();
    testing::internal::CaptureStderr();
    languages::apply(app(), row.transcribe, row.translate, row.target);
    const std::string log = testing::internal::GetCapturedStderr();
    const Json after = settings_file();
    const Json msg = answer();
    EXPECT_EQ(msg["t"], "languages");
    if (row.applied) {
      EXPECT_EQ(after["transcribe_language"], row.transcribe);
      EXPECT_EQ(after["translation"]["target_lang"], row.target);
      EXPECT_EQ(after["translation"]["enabled"], row.enabled_after);
      EXPECT_EQ(msg["transcribe"], row.transcribe);
      EXPECT_EQ(msg["translate"], row.enabled_after);
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(msg["transcribe"], "it");
      EXPECT_NE(log.find("remote/languages: refused"), std::string::npos) << log;
    }
  }
}

TEST_F(PhoneSettings, AnUnreadableSettingsDocumentGoesUnanswered) {
  std::filesystem::create_directories(data() / "settings.json");  // a folder: it cannot be read
  testing::internal::CaptureStderr();
  languages::send_state(app());
  languages::apply(app(), "de", true, "en");
  mode::apply(app(), true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("remote/languages: read failed: read settings:"), std::string::npos) << log;
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(count_events("model://unloaded"), 0u);
  EXPECT_FALSE(mode::state(app()).cloud);
}

TEST_F(PhoneSettings, TheModeSwitchSetsTheProviderAndUnloadsForTheCloud) {
  seed_settings({{"mode", "local"}, {"llm", {{"provider", "local"}, {"base_url", ""}, {"model", "m"}}}});
  mode::send_state(app());
  EXPECT_EQ(outbox(), std::vector<std::string>{R"({"t":"mode","cloud":false,"allowed":true,"reason":null})"});

  for (int round = 1; round <= 2; ++round) {
    mode::apply(app(), true);
    EXPECT_EQ(outbox(), std::vector<std::string>{R"({"t":"mode","cloud":true,"allowed":true,"reason":null})"});
    EXPECT_EQ(count_events("model://unloaded"), 2u * round);  // speech and language model, every time
  }
  auto doc = settings_file();
  EXPECT_EQ(doc["mode"], "cloud");
  EXPECT_EQ(doc["llm"], (Json{{"provider", "korvale-cloud"}, {"base_url", ""}, {"model", ""}}));

  // Back to this machine: a local OpenAI-style server is kept, anything else becomes "local".
  const Json kept = {{"provider", "local-openai"}, {"base_url", "http://127.0.0.1:8080/v1"}, {"model", "q"}};
  seed_settings({{"mode", "cloud"}, {"llm", kept}});
  mode::apply(app(), false);
  EXPECT_EQ(settings_file()["llm"], kept);
  EXPECT_EQ(settings_file()["mode"], "local");
  seed_settings({{"mode", "cloud"}, {"llm", {{"provider", "openai"}, {"base_url", "https://x"}, {"model", "g"}}}});
  mode::apply(app(), false);
  EXPECT_EQ(settings_file()["llm"], (Json{{"provider", "local"}, {"base_url", ""}, {"model", ""}}));
  EXPECT_EQ(answer()["cloud"], false);
  EXPECT_EQ(count_events("model://unloaded"), 4u);  // nothing unloaded for local
}
