// "settings.json": loading with migrations, atomic saving, the change event
// and the settings a save applies at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "modules/board/cloud_sync.hpp"
#include "modules/dictation_gesture/macos.hpp"
#include "modules/gesture/macos.hpp"
#include "modules/settings/commands.hpp"
#include "modules/settings/io.hpp"
#include "support/temp_home.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using settings::types::AppMode;
using settings::types::KorvaleSettings;
namespace fs = std::filesystem;
namespace cells = korvale::dictation_gesture::macos;

namespace {

void reset_cells() {
  cells::ENABLED = false;
  cells::KEYCODE = 0;
  cells::MASK = 0;
  cells::PRESSED = false;
  cells::SUPPRESSED = false;
  cells::HF_ENABLED = false;
  cells::HF_KEYCODE = 0;
  cells::HF_MASK = 0;
  cells::HF_PRESSED = false;
  cells::HF_KEYED = false;
  gesture::macos::ENABLED = true;
  gesture::macos::GESTURE_ACTIVE = false;
  gesture::macos::RECORDING = false;
  std::lock_guard lock(gesture::macos::DISPATCH.mu);
  gesture::macos::DISPATCH.handler = nullptr;
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cells();
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto built = fw::Builder().build(std::move(ctx));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_.emplace(built->handle());
    app_->listen("settings://changed", [this](const Json& p) { changed_.push_back(util::to_json_compact(p)); });
    path_ = *settings::io::settings_path(*app_);
  }
  void TearDown() override {
    if (app_) app_->runtime().shutdown();
  }

  void write_file(std::string_view bytes) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string file_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  KorvaleSettings load() {
    auto r = settings::io::settings_load(*app_);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : KorvaleSettings{};
  }
  void save(const KorvaleSettings& doc) {
    auto r = settings::io::settings_save(*app_, doc);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  korvale::testsupport::TempHome home_;
  std::optional<fw::AppHandle> app_;
  fs::path path_;
  std::vector<std::string> changed_;
};

}  // namespace

TEST_F(SettingsFile, TheFileLivesInTheAppDataFolder) {
  EXPECT_EQ(path_, home_.root() / "data" / fw::korvale_config().identifier / "settings.json");
}

TEST_F(SettingsFile, NoFileLoadsFreshInstallDefaultsAndCreatesNothing) {
  KorvaleSettings s = load();
  KorvaleSettings expected;
  expected.llm = {"korvale-cloud", "", ""};
  EXPECT_EQ(s, expected);
  EXPECT_EQ(s.mode, AppMode::Local);
  EXPECT_FALSE(fs::exists(path_.parent_path()));

  auto reply = settings::commands::settings_load_cmd(*app_);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(util::to_json_compact(*reply), settings::types::write_compact(expected));
}

// Each row: the file's text and the loaded values the migrations must give.
TEST_F(SettingsFile, LoadingAppliesTheMigrationsInOrder) {
  struct Row {
    std::string text;
    AppMode mode;
    std::string provider, base_url, model;
    uint32_t idle = 20;
  };
  const Row rows[] = {
      {"", AppMode::Cloud, "korvale-cloud", "", ""},
      {"this is not json", AppMode::Cloud, "korvale-cloud", "", ""},
      // "mode" is present, so no mode migration even though the read failed.
      {R"({"mode":"local","board_mcp_port":"x"})", AppMode::Local, "korvale-cloud", "", ""},
      {R"({"llm":{"provider":"local","base_url":"http://l","model":"m"}})", AppMode::Local, "local", "http://l", "m"},
      {R"({"llm":{"provider":"ollama","base_url":"http://o","model":"m"}})", AppMode::Cloud, "ollama", "http://o", "m"},
      {R"({"mode":"local","llm":{"provider":"anthropic","base_url":"u","model":"m"}})", AppMode::Local,
       "korvale-cloud", "", ""},
      {R"({"mode":"cloud","llm":{"provider":"OpenAI","base_url":"u","model":"m"}})", AppMode::Cloud, "OpenAI", "u",
       "m"},
      {R"({"mode":"local","llm":{"provider":"korvale-cloud","base_url":"u","model":"m"}})", AppMode::Local,
       "korvale-cloud", "u", "m"},
      {R"({"mode":"local","llm":{"provider":"x"},"model_idle_unload_minutes":5})", AppMode::Local, "x",
       "https://api.openai.com/v1", "gpt-4o-mini", 20},
      {R"({"mode":"local","llm":{"provider":"x"},"model_idle_unload_minutes":4})", AppMode::Local, "x",
       "https://api.openai.com/v1", "gpt-4o-mini", 4},
      {R"({"mode":"local","llm":{"provider":"x"},"model_idle_unload_minutes":6})", AppMode::Local, "x",
       "https://api.openai.com/v1", "gpt-4o-mini", 6},
      {R"({"mode":"local","llm":{"provider":"x"},"model_idle_unload_minutes":0})", AppMode::Local, "x",
       "https://api.openai.com/v1", "gpt-4o-mini", 0},
  };
  for (const Row& r : rows) {
    write_file(r.text);
    KorvaleSettings s = load();
    EXPECT_EQ(s.mode, r.mode) << r.text;
    EXPECT_EQ(s.llm.provider, r.provider) << r.text;
    EXPECT_EQ(s.llm.base_url, r.base_url) << r.text;
    EXPECT_EQ(s.llm.model, r.model) << r.text;
    EXPECT_EQ(s.model_idle_unload_minutes, r.idle) << r.text;
    EXPECT_EQ(file_bytes(), r.text) << "a load never writes";
  }
}

TEST_F(SettingsFile, LoadingRepairsTheDictationKeys) {
  struct Row {
    std::string dictate, hands_free, want_dictate, want_hands_free;
  };
  const Row rows[] = {
      {"", "RightOption", "RightCommand", "RightOption"},
      {"Cmd+Shift+J", "RightOption", "Cmd+Shift+J", "RightOption"},
      {"cmd + shift + j", "", "cmd + shift + j", ""},
      {"rightcommand", "RightOption", "RightCommand", "RightOption"},
      {"Cmd+Shift", "RightOption", "RightCommand", "RightOption"},
      {"LeftCommand", "", "LeftCommand", ""},
      {"RightCommand", "Cmd+Shift+A", "RightCommand", "RightOption"},
      {"RightCommand", "LeftShift", "RightCommand", "LeftShift"},
      {"LeftShift", "LeftShift", "LeftShift", ""},
      {"RightOption", "Cmd+Shift+A", "RightOption", ""},
  };
  for (const Row& r : rows) {
    write_file(Json{{"mode", "local"}, {"hotkeys", {{"dictate", r.dictate}, {"dictate_hands_free", r.hands_free}}}}
                   .dump());
    KorvaleSettings s = load();
    EXPECT_EQ(s.hotkeys.dictate, r.want_dictate) << r.dictate << " / " << r.hands_free;
    EXPECT_EQ(s.hotkeys.dictate_hands_free, r.want_hands_free) << r.dictate << " / " << r.hands_free;
  }
}

TEST(SettingsShortcutText, AcceptsTheBindingGrammarOnly) {
  for (const char* ok : {"Cmd+Shift+J", "J", "F5", "Command+Option+Control+Shift+F12", "CommandOrControl+K",
                         "Cmd+ J", "ctrl+alt+Esc", "Super+Digit5", "Shift+NumpadAdd", "Cmd+Shift+F24", "Cmd+/"}) {
    EXPECT_TRUE(settings::io::shortcut_parses(ok)) << ok;
  }
  for (const char* bad : {"", " J", "Cmd+Shift", "J+Cmd", "Cmd+J+K", "Cmd++J", "+J", "J+", "Cmd+Shift+F25",
                          "Cmd+ShiftLeft", "Shift", "RightCommand", "Cmd+F0"}) {
    EXPECT_FALSE(settings::io::shortcut_parses(bad)) << bad;
  }
}

TEST_F(SettingsFile, AnUnreadableFileFailsTheLoadButNotTheOnboardingCheck) {
  fs::create_directories(path_);  // a folder named settings.json
  auto r = settings::io::settings_load(*app_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read settings: Is a directory");
  EXPECT_TRUE(settings::io::is_onboarded(*app_));
  EXPECT_EQ(settings::commands::settings_load_cmd(*app_).error(), "read settings: Is a directory");

  fs::remove(path_);
  write_file("{\"onboarded\":true,\"audio_device\":\"\xff\"}");
  r = settings::io::settings_load(*app_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read settings: stream did not contain valid UTF-8");

  write_file(R"({"onboarded":false})");
  EXPECT_FALSE(settings::io::is_onboarded(*app_));
  write_file(R"({"onboarded":true})");
  EXPECT_TRUE(settings::io::is_onboarded(*app_));
}

TEST_F(SettingsFile, SaveWritesTheIndentedDocumentAndEmitsOnce) {
  KorvaleSettings doc;
  doc.llm.provider = "openai";  // saved as given: no migration on save
  doc.hotkeys.dictate = "";     // nor key repair
  doc.tts_speed = 1.0f;
  save(doc);

  EXPECT_EQ(file_bytes(), settings::types::write_pretty(doc));
  ASSERT_EQ(changed_.size(), 1u);
  EXPECT_EQ(changed_[0], settings::types::write_compact(doc));
  EXPECT_EQ(siblings(), std::vector<std::string>{"settings.json"});

  // The next load sees the save and migrates it.
  KorvaleSettings loaded = load();
  EXPECT_EQ(loaded.llm.provider, "korvale-cloud");
  EXPECT_EQ(loaded.hotkeys.dictate, "RightCommand");
  EXPECT_EQ(loaded.tts_speed, 1.0f);
}

TEST_F(SettingsFile, SaveCommandReadsTheArgumentStrictlyAndRefusesWithoutTouchingAnything) {
  auto ok = settings::commands::settings_save_cmd(*app_, Json{{"theme", "dark"}, {"tts_speed", 1}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(ok->is_null());
  const std::string before = file_bytes();
  EXPECT_NE(before.find("\"tts_speed\": 1.0,"), std::string::npos);
  ASSERT_EQ(changed_.size(), 1u);

  for (const Json& bad : {Json{{"theme", "Dark"}}, Json{{"video_default_fps", 1e39}}, Json(nullptr)}) {
    auto r = settings::commands::settings_save_cmd(*app_, bad);
    ASSERT_FALSE(r.has_value()) << bad.dump();
    if (bad.contains("theme")) {
      EXPECT_EQ(r.error(), "unknown variant `Dark`, expected one of `system`, `light`, `dark`");
    }
  }
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(changed_.size(), 1u);
}

TEST_F(SettingsFile, NonFiniteFloatsAreRefusedBeforeAnythingIsWritten) {
  save(KorvaleSettings{});
  const std::string before = file_bytes();
  KorvaleSettings doc;
  doc.tts_speed = std::numeric_limits<float>::infinity();
  auto r = settings::io::settings_save(*app_, doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "serialize: `tts_speed` must be a finite number, got inf");
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(changed_.size(), 1u);
}

TEST_F(SettingsFile, AFailedRenameLeavesNoPartialFileAndEmitsNothing) {
  fs::create_directories(path_ / "inside");
  KorvaleSettings doc;
  doc.board_cloud_sync = true;
  doc.trackpad_gesture = false;
  const uint64_t pushes = board::sync::PUSH_ALL_STARTED.load();
  auto r = settings::io::settings_save(*app_, doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("rename: ")) << r.error();
  EXPECT_EQ(siblings(), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));
  EXPECT_TRUE(changed_.empty());
  EXPECT_TRUE(gesture::macos::ENABLED.load()) << "no side effect after a failed write";
  EXPECT_EQ(board::sync::PUSH_ALL_STARTED.load(), pushes);
}

TEST_F(SettingsFile, AnUnreadableDocumentIsKeptBesideTheFileBeforeItIsReplaced) {
  write_file("{\"theme\": \"Dark\", \"mine\": 1}");
  save(KorvaleSettings{});
  std::vector<std::string> names = siblings();
  ASSERT_EQ(names.size(), 2u);
  std::string kept = names[0] == "settings.json" ? names[1] : names[0];
  EXPECT_TRUE(kept.starts_with("settings.json.bak-")) << kept;
  std::ifstream in(path_.parent_path() / kept, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "{\"theme\": \"Dark\", \"mine\": 1}");
  EXPECT_EQ(file_bytes(), settings::types::write_pretty(KorvaleSettings{}));

  // A readable file is simply replaced.
  save(KorvaleSettings{});
  EXPECT_EQ(siblings().size(), 2u);
}

TEST_F(SettingsFile, AtomicWriteCreatesMissingFoldersAndNamesFailures) {
  fs::path target = home_.root() / "a" / "b" / "model-catalog.json";
  ASSERT_TRUE(settings::io::atomic_write_json(target, "[]").has_value());
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "[]");

  fs::path blocked = home_.root() / "file";
  std::ofstream(blocked) << "x";
  auto r = settings::io::atomic_write_json(blocked / "settings.json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("mkdir: ")) << r.error();

  if (::geteuid() != 0) {  // root ignores folder permissions
    fs::create_directories(home_.root() / "ro");
    ::chmod((home_.root() / "ro").c_str(), 0500);
    r = settings::io::atomic_write_json(home_.root() / "ro" / "settings.json", "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "write: Permission denied");
    ::chmod((home_.root() / "ro").c_str(), 0700);
  }
}

TEST_F(SettingsFile, SavingTheDictationKeysUpdatesTheKeyTapCells) {
  KorvaleSettings doc;  // RightCommand (54, 0x10) and RightOption (61, 0x40)
  save(doc);
  EXPECT_TRUE(cells::ENABLED);
  EXPECT_EQ(cells::KEYCODE, 54);
  EXPECT_EQ(cells::MASK, 0x10u);
  EXPECT_TRUE(cells::HF_ENABLED);
  EXPECT_EQ(cells::HF_KEYCODE, 61);
  EXPECT_EQ(cells::HF_MASK, 0x40u);

  // The same key again keeps a press in progress; the hands-free press is reset.
  cells::PRESSED = true;
  cells::HF_PRESSED = true;
  cells::HF_KEYED = true;
  save(doc);
  EXPECT_TRUE(cells::PRESSED);
  EXPECT_FALSE(cells::HF_PRESSED);
  EXPECT_FALSE(cells::HF_KEYED);

  // A different modifier clears the press and stores the new key.
  doc.hotkeys.dictate = "LeftControl";
  doc.hotkeys.dictate_hands_free = "";
  cells::SUPPRESSED = true;
  save(doc);
  EXPECT_FALSE(cells::PRESSED);
  EXPECT_FALSE(cells::SUPPRESSED);
  EXPECT_EQ(cells::KEYCODE, 59);
  EXPECT_EQ(cells::MASK, 0x1u);
  EXPECT_FALSE(cells::HF_ENABLED);
  EXPECT_EQ(cells::HF_KEYCODE, 61) << "a disabled hands-free key keeps its last code";

  // Shortcut text is not the tap's: it switches the tap off.
  doc.hotkeys.dictate = "Cmd+Shift+D";
  cells::PRESSED = true;
  save(doc);
  EXPECT_FALSE(cells::ENABLED);
  EXPECT_FALSE(cells::PRESSED);
}

TEST_F(SettingsFile, SavingTheTrackpadSwitchOffEndsAGestureRecording) {
  std::vector<int> codes;
  {
    std::lock_guard lock(gesture::macos::DISPATCH.mu);
    gesture::macos::DISPATCH.handler = [&](uint8_t code) { codes.push_back(code); };
  }
  gesture::macos::GESTURE_ACTIVE = true;
  gesture::macos::RECORDING = true;
  KorvaleSettings doc;
  doc.trackpad_gesture = false;
  save(doc);
  EXPECT_FALSE(gesture::macos::ENABLED);
  EXPECT_FALSE(gesture::macos::GESTURE_ACTIVE);
  EXPECT_FALSE(gesture::macos::RECORDING);
  EXPECT_EQ(codes, std::vector<int>{2});

  doc.trackpad_gesture = true;
  save(doc);
  EXPECT_TRUE(gesture::macos::ENABLED);
  EXPECT_EQ(codes.size(), 1u);
}

TEST_F(SettingsFile, SwitchingBoardCloudSyncOnStartsExactlyOnePush) {
  auto pushes = [] { return board::sync::PUSH_ALL_STARTED.load(); };
  const uint64_t start = pushes();
  KorvaleSettings doc;
  save(doc);  // false -> false
  EXPECT_EQ(pushes(), start);
  doc.board_cloud_sync = true;
  save(doc);  // false -> true
  EXPECT_EQ(pushes(), start + 1);
  save(doc);  // true -> true
  EXPECT_EQ(pushes(), start + 1);

  // An unreadable file counts as "was off".
  write_file("{\"board_cloud_sync\":true,\"x\":\"\xff\"}");
  save(doc);
  EXPECT_EQ(pushes(), start + 2);
}

TEST_F(SettingsFile, TheCommandBodiesPlugIntoTheDispatcherTable) {
  korvale_lib::commands::BodyTable table;
  settings::commands::install_commands(table);
  namespace cmd = korvale_lib::commands::cmd;
  ASSERT_TRUE(table.has(cmd::settings_load::index));
  ASSERT_TRUE(table.has(cmd::settings_save::index));

  korvale_lib::commands::KorvaleSettings arg{};
  KorvaleSettings doc;
  doc.onboarded = true;
  // The argument is the raw object while the table's record alias is pending,
  // the typed document afterwards.
  [&](auto& a) {
    if constexpr (requires { a.value; }) {
      a.value = settings::types::to_json(doc);
    } else {
      a = doc;
    }
  }(arg);
  auto saved = table.get<cmd::settings_save>()(*app_, arg);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(changed_.size(), 1u);

  auto loaded = table.get<cmd::settings_load>()(*app_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)["onboarded"], true);
  EXPECT_EQ((*loaded)["tts_speed"].dump(), "1.05");
}
