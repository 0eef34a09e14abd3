// "settings.json": loading with migrations, atomic saving, the change event
// and the settings a save applies at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/commands/settings_hooks.hpp"
#include "modules/dictation/key_tap/key_cells.hpp"
#include "modules/dictation/trackpad/click_gesture.hpp"
#include "modules/account/settings/commands.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "modules/account/settings/io.hpp"
#include "platform/shortcut_text.hpp"
#include "support/temp_home.hpp"
#include "util/json_write.hpp"

using namespace korvale;
namespace korvale_lib::commands {
void install_settings(BodyTable& t);
}
using settings::types::AppMode;
using settings::types::KorvaleSettings;
namespace fs = std::filesystem;
namespace tap = korvale::dictation_gesture::macos;

namespace {


class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto built = fw::Builder().build(std::move(ctx));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_.emplace(built->handle());
    korvale_lib::commands::install_settings_hooks(*app_);  // as the program's setup does
    app_->listen("settings://changed", [this](const Json& p) { changed_.push_back(util::to_json_compact(p)); });
    path_ = *settings::io::settings_path(*app_);
  }
  void TearDown() override {
    if (app_) app_->runtime().shutdown();
    for (auto& a : others_) a.runtime().shutdown();
  }
  // Another app over the same home.
  fw::AppHandle* make_app() {
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto built = fw::Builder().build(std::move(ctx));
    EXPECT_TRUE(built.has_value());
    others_.push_back(built->handle());
    korvale_lib::commands::install_settings_hooks(others_.back());
    return &others_.back();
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
  std::deque<fw::AppHandle> others_;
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

// One grammar below both the settings' repair and the hot keys: a binding the
// rebind accepts survives the next load, and one it refuses is repaired.
TEST_F(SettingsFile, TheRepairAndTheHotKeysShareOneGrammar) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"Cmd+Shift+J", true}, {"J", true}, {"F5", true}, {"Command+Option+Control+Shift+F12", true},
      {"CommandOrControl+K", true}, {"Cmd+ J", true}, {"ctrl+alt+Esc", true}, {"Super+Digit5", true},
      {"Shift+NumpadAdd", true}, {"Cmd+Shift+F24", true}, {"Cmd+/", true},
      // Unicode case folding that lands on ASCII names.
      {"\u017fhift+A", true}, {"Cmd+\u0131nsert", true}, {"Cmd+\u00a0J\u3000", true},
      {"", false}, {" J", false}, {"Cmd+Shift", false}, {"J+Cmd", false}, {"Cmd+J+K", false},
      {"Cmd++J", false}, {"+J", false}, {"J+", false}, {"Cmd+Shift+F25", false}, {"Cmd+ShiftLeft", false},
      {"Shift", false}, {"RightCommand", false}, {"Cmd+F0", false}, {"Cmd+\xff", false},
      {"Cmd+\u212aeyA", false},  // the Kelvin sign is no K
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::hotkeys::parse_shortcut(c.text).has_value(), c.parses) << c.text;
    EXPECT_EQ(hotkeys::parse(c.text).has_value(), c.parses) << c.text;
    if (std::string_view(c.text).find('\xff') != std::string_view::npos) continue;  // not storable as JSON text
    write_file(Json{{"mode", "local"}, {"hotkeys", {{"dictate", c.text}}}}.dump());
    const std::string want = c.parses ? std::string(c.text) : "RightCommand";
    EXPECT_EQ(load().hotkeys.dictate, want) << c.text;
  }
}

TEST_F(SettingsFile, AnUnreadableFileFailsTheLoadButNotTheOnboardingCheck) {
  fs::create_directories(path_);  // a folder named settings.json
  auto r = settings::io::settings_load(*app_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read settings: Is a directory");
  EXPECT_TRUE(settings::io::is_onboarded(*app_));
  EXPECT_EQ(settings::commands::settings_load_cmd(*app_).error(), "read settings: Is a directory");

  // Text that is not UTF-8 is no document: the defaults are served, and the
  // next save keeps the file aside.
  fs::remove(path_);
  const std::string broken = "{\"onboarded\":true,\"audio_device\":\"\xff\"}";
  write_file(broken);
  r = settings::io::settings_load(*app_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->onboarded);
  EXPECT_EQ(r->audio_device, "default");
  save(*r);
  std::string kept;
  for (const auto& name : siblings())
    if (name.starts_with("settings.json.bak-")) kept = name;
  ASSERT_FALSE(kept.empty());
  std::ifstream in(path_.parent_path() / kept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
  for (const auto& name : siblings())
    if (name.starts_with("settings.json.bak-")) fs::remove(path_.parent_path() / name);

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
  const uint64_t pushes = settings::io::board_push_all_started(*app_).load();
  auto r = settings::io::settings_save(*app_, doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("rename: ")) << r.error();
  EXPECT_EQ(siblings(), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(fs::is_directory(path_ / "inside"));
  EXPECT_TRUE(changed_.empty());
  EXPECT_TRUE(gesture::macos::gesture_cells(*app_).enabled.load()) << "no side effect after a failed write";
  EXPECT_EQ(settings::io::board_push_all_started(*app_).load(), pushes);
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
  tap::TapCells& cells = tap::tap_cells(*app_);
  auto code = [](const std::atomic<uint64_t>& k) { return tap::key_code(k.load()); };
  auto mask = [](const std::atomic<uint64_t>& k) { return tap::key_mask(k.load()); };
  KorvaleSettings doc;  // RightCommand (54, 0x10) and RightOption (61, 0x40)
  save(doc);
  EXPECT_TRUE(cells.enabled);
  EXPECT_EQ(code(cells.key), 54);
  EXPECT_EQ(mask(cells.key), 0x10u);
  EXPECT_TRUE(cells.hf_enabled);
  EXPECT_EQ(code(cells.hf_key), 61);
  EXPECT_EQ(mask(cells.hf_key), 0x40u);

  // The same key again keeps a press in progress; the hands-free press is reset.
  cells.pressed = true;
  cells.hf_pressed = true;
  cells.hf_keyed = true;
  save(doc);
  EXPECT_TRUE(cells.pressed);
  EXPECT_FALSE(cells.hf_pressed);
  EXPECT_FALSE(cells.hf_keyed);

  // A different modifier clears the press and stores the new key.
  doc.hotkeys.dictate = "LeftControl";
  doc.hotkeys.dictate_hands_free = "";
  cells.suppressed = true;
  save(doc);
  EXPECT_FALSE(cells.pressed);
  EXPECT_FALSE(cells.suppressed);
  EXPECT_EQ(code(cells.key), 59);
  EXPECT_EQ(mask(cells.key), 0x1u);
  EXPECT_FALSE(cells.hf_enabled);
  EXPECT_EQ(code(cells.hf_key), 61) << "a disabled hands-free key keeps its last code";

  // Shortcut text is not the tap's: it switches the tap off.
  doc.hotkeys.dictate = "Cmd+Shift+D";
  cells.pressed = true;
  save(doc);
  EXPECT_FALSE(cells.enabled);
  EXPECT_FALSE(cells.pressed);

  // Each app has its own cells.
  EXPECT_NE(&tap::tap_cells(*app_), &tap::tap_cells(*make_app()));
}

// A reader on another thread never sees a key code with another key's mask.
TEST_F(SettingsFile, TheKeyTapSeesCodeAndMaskTogether) {
  tap::TapCells& cells = tap::tap_cells(*app_);
  const std::set<std::pair<uint16_t, uint64_t>> keys{{54, 0x10}, {59, 0x1}};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (!cells.enabled.load(std::memory_order_acquire)) continue;
      uint64_t k = cells.key.load(std::memory_order_acquire);
      if (!keys.contains({tap::key_code(k), tap::key_mask(k)})) ++torn;
    }
  });
  KorvaleSettings doc;
  for (int i = 0; i < 40; ++i) {
    doc.hotkeys.dictate = i % 2 ? "LeftControl" : "RightCommand";
    save(doc);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(SettingsFile, SavingTheTrackpadSwitchOffEndsAGestureRecording) {
  gesture::macos::GestureCells& g = gesture::macos::gesture_cells(*app_);
  std::vector<int> codes;
  {
    std::lock_guard lock(g.mu);
    g.handler = [&](uint8_t code) { codes.push_back(code); };
  }
  g.gesture_active = true;
  g.recording = true;
  KorvaleSettings doc;
  doc.trackpad_gesture = false;
  save(doc);
  EXPECT_FALSE(g.enabled);
  EXPECT_FALSE(g.gesture_active);
  EXPECT_FALSE(g.recording);
  EXPECT_EQ(codes, std::vector<int>{2});

  doc.trackpad_gesture = true;
  save(doc);
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(codes.size(), 1u);
}

TEST_F(SettingsFile, SwitchingBoardCloudSyncOnStartsExactlyOnePush) {
  auto pushes = [this] { return settings::io::board_push_all_started(*app_).load(); };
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
  korvale_lib::commands::install_settings(table);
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
