// Installing the shortcuts, their handlers, pause, resume and rebind, on a
// running headless application.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "framework/app.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/transport.hpp"
#include "modules/dictation/key_tap/shortcuts.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "modules/account/settings/io.hpp"
#include "platform/hotkeys_testing.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace dg = dictation_gesture::macos;
namespace tap = dictation_gesture::macos;
using fw::plugins::GlobalShortcutPlugin;
using platform::hotkeys::KeyState;
using hotkeys::KeyCombo;

namespace {


// What the handlers did, observed from any thread.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<std::string> toasts;
  std::vector<dg::Action> actions;
  int settings_changed = 0;

  void add(std::vector<std::string>& v, std::string s) {
    std::lock_guard l(mu);
    v.push_back(std::move(s));
    cv.notify_all();
  }
  // Waits (bounded) until `pred` holds.
  bool wait(std::function<bool()> pred) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), pred);
  }
};

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::hotkeys::reset(); }
  void TearDown() override { platform::testing::hotkeys::reset(); }

  // Each app gets the recording dispatcher and services (its cells are its own).
  void prepare(const fw::AppHandle& app) {
    dg::shortcut_cells(app).dispatch.set([r = rec_](dg::Action a) {
      std::lock_guard l(r->mu);
      r->actions.push_back(a);
      r->cv.notify_all();
    });
    hotkeys::Services s;
    s.toggle_main_window = [r = rec_](const fw::AppHandle&) -> Result<void> {
      r->add(r->calls, "toggle");
      return {};
    };
    s.capture_region = [this](const fw::AppHandle&) -> Result<Json> {
      rec_->add(rec_->calls, "capture");
      if (!region_error_.empty()) return fail(region_error_);
      return Json::object();
    };
    s.capture_display = [this](const fw::AppHandle&) -> Result<Json> {
      rec_->add(rec_->calls, "capture_display");
      return fail("no display");
    };
    s.speak_selection = [r = rec_](const fw::AppHandle&) { r->add(r->calls, "speak"); };
    s.play_snap_cue = [r = rec_](const fw::AppHandle&) { r->add(r->calls, "cue"); };
    fw::edit_services<hotkeys::Services>(app, [&s](hotkeys::Services& set) { set = s; });
  }

  // Runs an app with the global-shortcut plugin; `body` runs on the main thread.
  void run_app(std::function<void(const fw::AppHandle&)> body) {
    fw::Builder b;
    b.plugin(std::make_unique<GlobalShortcutPlugin>());
    b.setup([&](const fw::AppHandle& app) -> Result<void> {
      prepare(app);
      app.listen("toast://error", [r = rec_](const Json& p) { r->add(r->toasts, p.get<std::string>()); });
      app.listen("settings://changed", [r = rec_](const Json&) {
        std::lock_guard l(r->mu);
        ++r->settings_changed;
      });
      body(app);
      app.request_exit(0);
      return {};
    });
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto app = b.build(std::move(ctx));
    ASSERT_TRUE(app) << app.error();
    app->run();
  }

  std::filesystem::path settings_file(const fw::AppHandle& app) { return *settings::io::settings_path(app); }
  void write_settings(const fw::AppHandle& app, const std::string& text) {
    auto p = settings_file(app);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read_settings(const fw::AppHandle& app) {
    std::ifstream in(settings_file(app), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static GlobalShortcutPlugin& plugin(const fw::AppHandle& app) { return *app.plugin<GlobalShortcutPlugin>(); }
  static std::vector<KeyCombo> combos(std::initializer_list<const char*> texts) {
    std::vector<KeyCombo> out;
    for (auto t : texts) out.push_back(*hotkeys::parse(t));
    return out;
  }
  static bool press(const fw::AppHandle& app, const char* text, KeyState s = KeyState::Pressed) {
    return plugin(app).deliver(*hotkeys::parse(text), s);
  }
  // Runs an asynchronous command body as a runtime task and waits for it.
  template <class F>
  static Result<void> async(const fw::AppHandle& app, F f) {
    auto task = app.runtime().spawn(std::move(f));
    return *app.block_on(task.receiver());
  }

  testsupport::TempHome home_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::string region_error_;
};

const auto kDefaults = {"Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+F"};

}  // namespace

TEST_F(HotkeysTest, DefaultsRegisterFourShortcutsAndPublishTheSnapCombinations) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(hotkeys::install(app));
    EXPECT_EQ(plugin(app).registered(), combos(kDefaults));
    EXPECT_EQ(tap::key_code(dg::shortcut_cells(app).snap.load()), 1);  // KeyS
    EXPECT_EQ(tap::key_mask(dg::shortcut_cells(app).snap.load()), 0x120000u);
    EXPECT_EQ(tap::key_code(dg::shortcut_cells(app).snap_display.load()), 3);  // KeyF
  });
}

TEST_F(HotkeysTest, UnparsableStoredBindingsFallBackWithTheStartupLine) {
  run_app([&](const fw::AppHandle& app) {
    write_settings(app, R"({"hotkeys":{"toggle":"Cmd+Shift","speak":"","dictate":"Cmd+Shift+D","snap":"Cmd+Shift+F5"}})");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(hotkeys::install(app));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[korvale] invalid hotkey \"Cmd+Shift\"; using default \"Cmd+Shift+J\"\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[korvale] invalid hotkey \"\"; using default \"Cmd+Shift+A\"\n"), std::string::npos) << err;
    EXPECT_EQ(plugin(app).registered(),
              combos({"Cmd+Shift+J", "Cmd+Shift+F5", "Cmd+Shift+A", "Cmd+Shift+F", "Cmd+Shift+D"}));
    EXPECT_EQ(dg::shortcut_cells(app).snap.load(), dg::kNoCombo);  // F5 has no key code
    EXPECT_TRUE(press(app, "Cmd+Shift+J"));
    EXPECT_TRUE(rec_->wait([&] { return rec_->calls == std::vector<std::string>{"toggle"}; }));
  });
}

TEST_F(HotkeysTest, AtStartUpARefusedShortcutIsLoggedAndTheOthersAreStillRegistered) {
  platform::testing::hotkeys::set_taken(*hotkeys::parse("Cmd+Shift+S"));
  run_app([&](const fw::AppHandle& app) {
    testing::internal::CaptureStderr();
    auto r = hotkeys::install(app);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_NE(err.find("[korvale] hotkey snap not registered: " + r.error()), std::string::npos) << err;
    EXPECT_EQ(plugin(app).registered(), combos({"Cmd+Shift+J", "Cmd+Shift+A", "Cmd+Shift+F"}));
  });
}

TEST_F(HotkeysTest, InstallWithStopsAtTheFirstRefusalAndAParseErrorChangesNothing) {
  run_app([&](const fw::AppHandle& app) {
    auto bad = hotkeys::install_with(app, "Cmd+Shift+J", "Cmd+Shift+S", "Cmd+", "RightCommand", "Cmd+Shift+F");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid shortcut \"Cmd+\": ", 0), 0u);
    EXPECT_TRUE(plugin(app).registered().empty());
    EXPECT_EQ(dg::shortcut_cells(app).snap.load(), dg::kNoCombo);

    platform::testing::hotkeys::set_taken(*hotkeys::parse("Cmd+Shift+A"));
    auto refused = hotkeys::install_with(app, "Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+D",
                                         "Cmd+Shift+F");
    ASSERT_FALSE(refused);
    EXPECT_EQ(plugin(app).registered(), combos({"Cmd+Shift+J", "Cmd+Shift+S"}));
    EXPECT_EQ(tap::key_code(dg::shortcut_cells(app).snap_display.load()), 3);  // published even though a later step failed
    // A wrongly cased modifier name is no shortcut and no error.
    ASSERT_TRUE(plugin(app).unregister_all());
    platform::testing::hotkeys::reset();
    EXPECT_TRUE(hotkeys::install_with(app, "Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "rightcommand", "Cmd+Shift+F"));
    EXPECT_EQ(plugin(app).registered().size(), 4u);
  });
}

TEST_F(HotkeysTest, HandlersActOnPressOnlyAndReportCaptureFailures) {
  region_error_ = "user cancelled screenshot";
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(hotkeys::install(app));
    for (auto t : kDefaults) EXPECT_TRUE(press(app, t, KeyState::Released));
    EXPECT_TRUE(press(app, "Cmd+Shift+A"));
    EXPECT_TRUE(press(app, "Cmd+Shift+S"));
    ASSERT_TRUE(rec_->wait([&] { return rec_->calls.size() == 3; }));  // speak, cue, capture
    testing::internal::CaptureStderr();
    EXPECT_TRUE(press(app, "Cmd+Shift+F"));
    ASSERT_TRUE(rec_->wait([&] { return !rec_->toasts.empty(); }));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[korvale screenshot] full-screen capture failed: no display\n");
    std::lock_guard l(rec_->mu);
    EXPECT_EQ(rec_->toasts, std::vector<std::string>{"screenshot: no display"});
    EXPECT_NE(std::find(rec_->calls.begin(), rec_->calls.end(), "cue"), rec_->calls.end());
  });
  // A region capture that fails otherwise is reported.
  rec_ = std::make_shared<Recorder>();
  region_error_ = "capture: boom";
  SetUp();
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(hotkeys::install(app));
    EXPECT_TRUE(press(app, "Cmd+Shift+S"));
    ASSERT_TRUE(rec_->wait([&] { return !rec_->toasts.empty(); }));
    std::lock_guard l(rec_->mu);
    EXPECT_EQ(rec_->toasts, std::vector<std::string>{"screenshot: capture: boom"});
  });
}

TEST_F(HotkeysTest, DictateComboGivesOnePressAndOneReleaseAndPauseDeliversTheRelease) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(hotkeys::install_with(app, "Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+D",
                                      "Cmd+Shift+F"));
    hotkeys::register_platform_inputs(app);
    auto input = [&](const char* state) {
      return fw::transport::deliver_platform_input(app, "shortcut",
                                                   Json{{"shortcut", "cmd+shift+d"}, {"state", state}});
    };
    EXPECT_EQ(input("pressed"), Json(true));
    EXPECT_EQ(input("pressed"), Json(true));  // key repeat
    EXPECT_EQ(input("released"), Json(true));
    EXPECT_EQ(rec_->actions, (std::vector<dg::Action>{dg::Action::Press, dg::Action::Release}));
    EXPECT_FALSE(fw::transport::deliver_platform_input(app, "shortcut", Json{{"shortcut", "Cmd+Shift+D"}}));

    // Held while the pause removes the shortcuts: the release still comes.
    rec_->actions.clear();
    EXPECT_TRUE(press(app, "Cmd+Shift+D"));
    ASSERT_TRUE(hotkeys::hotkeys_pause(app));
    EXPECT_TRUE(dg::shortcut_cells(app).paused.load());
    EXPECT_EQ(rec_->actions, (std::vector<dg::Action>{dg::Action::Press, dg::Action::Release}));
    EXPECT_FALSE(dg::shortcut_cells(app).combo_held.load());
    EXPECT_TRUE(plugin(app).registered().empty());
    EXPECT_EQ(input("pressed"), Json(false));

    // The flag alone also silences presses of a registered dictate shortcut.
    rec_->actions.clear();
    ASSERT_TRUE(hotkeys::install_with(app, "Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+D",
                                      "Cmd+Shift+F"));
    EXPECT_TRUE(press(app, "Cmd+Shift+D"));
    EXPECT_TRUE(press(app, "Cmd+Shift+D", KeyState::Released));
    EXPECT_TRUE(rec_->actions.empty());
  });
}

TEST_F(HotkeysTest, PauseFailureAndResume) {
  run_app([&](const fw::AppHandle& app) {
    write_settings(app, R"({"hotkeys":{"toggle":"Cmd+Shift+K"}})");
    ASSERT_TRUE(hotkeys::install(app));
    platform::testing::hotkeys::fail_unregister_all("system says no");
    EXPECT_EQ(hotkeys::hotkeys_pause(app), Result<void>(fail("unregister_all: system says no")));
    EXPECT_TRUE(dg::shortcut_cells(app).paused.load());
    platform::testing::hotkeys::reset();
    ASSERT_TRUE(hotkeys::hotkeys_pause(app));
    ASSERT_TRUE(hotkeys::hotkeys_pause(app));
    ASSERT_TRUE(async(app, [app] { return hotkeys::hotkeys_resume(app); }));
    EXPECT_FALSE(dg::shortcut_cells(app).paused.load());
    EXPECT_EQ(plugin(app).registered(), combos({"Cmd+Shift+K", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+F"}));
  });
}

TEST_F(HotkeysTest, RebindFailuresAnswerExactlyAndLeaveSettingsAndShortcutsAsTheyWere) {
  const std::string stored =
      R"({"hotkeys":{"toggle":"Cmd+Shift+K","snap":"Cmd+Shift+S","dictate":"RightCommand","speak":"Cmd+Shift+A","snap_display":"Cmd+Shift+F","dictate_hands_free":"RightOption"},"theme":"dark"})";
  struct Case {
    const char* name;
    std::array<std::string, 6> args;  // toggle, snap, dictate, speak, snapDisplay, dictateHandsFree
    std::string answer;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases = {
      {"speak does not parse", {"Cmd+Shift+J", "Cmd+Shift+J", "RightCommand", "Cmd+", "Cmd+Shift+F", ""},
       "invalid shortcut \"Cmd+\": Found empty token while parsing hotkey: Cmd+"},
      {"empty dictate", {"Cmd+Shift+J", "Cmd+Shift+S", "", "Cmd+Shift+A", "Cmd+Shift+F", ""},
       "invalid dictate key \"\""},
      {"clash", {"Cmd+Shift+J", "Cmd+Shift+S", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+F", ""}, "shortcut_taken"},
      {"hands-free is shortcut text",
       {"Cmd+Shift+J", "Cmd+Shift+S", "RightCommand", "Cmd+Shift+A", "Cmd+Shift+F", "Cmd+Shift+A"},
       "invalid hands-free key \"Cmd+Shift+A\""},
      {"hands-free equals dictate",
       {"Cmd+Shift+J", "Cmd+Shift+S", "RightCommand", "Cmd+Shift+A", "Cmd+Shift+F", "RightCommand"},
       "shortcut_taken"},
      {"new shortcut refused",
       {"Cmd+Shift+J", "Cmd+Shift+S", "RightCommand", "Cmd+Shift+L", "Cmd+Shift+F", ""},
       "shortcut_unavailable",
       [] { platform::testing::hotkeys::set_taken(*hotkeys::parse("Cmd+Shift+L")); }},
      {"unregister refused", {"Cmd+Shift+J", "Cmd+Shift+S", "RightCommand", "Cmd+Shift+A", "Cmd+Shift+F", ""},
       "unregister_all: system says no",
       [] { platform::testing::hotkeys::fail_unregister_all("system says no"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::hotkeys::reset();
    run_app([&](const fw::AppHandle& app) {
      write_settings(app, stored);
      ASSERT_TRUE(hotkeys::install(app));
      c.arrange();
      testing::internal::CaptureStderr();
      auto r = async(app, [app, a = c.args] {
        return hotkeys::hotkeys_rebind(app, a[0], a[1], a[2], a[3], a[4], a[5]);
      });
      std::string err = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer);
      EXPECT_EQ(read_settings(app), stored);
      EXPECT_EQ(rec_->settings_changed, 0);
      EXPECT_EQ(plugin(app).registered(), combos({"Cmd+Shift+K", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+F"}));
      if (c.answer == "shortcut_unavailable")
        EXPECT_EQ(err.rfind("[korvale] shortcut rebind failed, restoring the previous ones: ", 0), 0u) << err;
      else
        EXPECT_EQ(err, "");
    });
  }
}

TEST_F(HotkeysTest, RebindWithAnUnreadableDocumentRestoresAndWritesNothing) {
  run_app([&](const fw::AppHandle& app) {
    // A folder where the file should be: the document cannot be read at all.
    std::filesystem::create_directories(settings_file(app));
    ASSERT_TRUE(hotkeys::install(app));
    auto r = async(app, [app] {
      return hotkeys::hotkeys_rebind(app, "Cmd+Shift+1", "Cmd+Shift+2", "RightCommand", "Cmd+Shift+3",
                                     "Cmd+Shift+4", "");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read settings: Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(settings_file(app)));
    EXPECT_EQ(plugin(app).registered(), combos(kDefaults));
  });
}

// Text that is not UTF-8 is no document: like any unparsable file it is kept
// aside and the rebind saves into the defaults.
TEST_F(HotkeysTest, RebindOverTextThatIsNotUtf8KeepsItAsideAndSaves) {
  run_app([&](const fw::AppHandle& app) {
    const std::string garbage = "\xff\xfe not text";
    write_settings(app, garbage);
    ASSERT_TRUE(hotkeys::install(app));
    auto r = async(app, [app] {
      return hotkeys::hotkeys_rebind(app, "Cmd+Shift+1", "Cmd+Shift+2", "RightCommand", "Cmd+Shift+3",
                                     "Cmd+Shift+4", "");
    });
    ASSERT_TRUE(r) << r.error();
    auto doc = settings::io::settings_load(app);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->hotkeys.toggle, "Cmd+Shift+1");
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings_file(app).parent_path()))
      if (e.path().filename().string().starts_with("settings.json.bak-")) ++kept;
    EXPECT_EQ(kept, 1);
  });
}

TEST_F(HotkeysTest, SuccessfulRebindSavesTheTextsAsSubmittedAndEmitsOnce) {
  run_app([&](const fw::AppHandle& app) {
    write_settings(app, R"({"theme":"dark"})");
    ASSERT_TRUE(hotkeys::install(app));
    ASSERT_TRUE(hotkeys::hotkeys_pause(app));
    auto r = async(app, [app] {
      return hotkeys::hotkeys_rebind(app, "cmd + shift + k", "Cmd+Shift+S", "Cmd+Shift+D", "Cmd+Shift+A",
                                     "Cmd+Shift+F", "");
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(dg::shortcut_cells(app).paused.load());
    EXPECT_EQ(rec_->settings_changed, 1);
    EXPECT_EQ(plugin(app).registered(),
              combos({"Cmd+Shift+K", "Cmd+Shift+S", "Cmd+Shift+A", "Cmd+Shift+F", "Cmd+Shift+D"}));
    auto doc = settings::io::settings_load(app);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->hotkeys.toggle, "cmd + shift + k");
    EXPECT_EQ(doc->hotkeys.dictate, "Cmd+Shift+D");
    EXPECT_EQ(doc->hotkeys.dictate_hands_free, "");
    EXPECT_EQ(doc->theme, settings::types::Theme::Dark);
  });
}
