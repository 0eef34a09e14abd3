// The one ordered settings writer: concurrent saves and hot-key rebinds, the
// file's mode, leftovers of a killed process, and a graceful exit during saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugins/global_shortcut.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "modules/account/settings/commands.hpp"
#include "modules/account/settings/io.hpp"
#include "support/app_fixture.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using settings::types::KorvaleSettings;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsWriter : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.plugin(std::make_unique<fw::plugins::GlobalShortcutPlugin>()); }
};

// The document without its hot keys, to compare what a rebind must keep.
Json without_hotkeys(Json doc) {
  doc.erase("hotkeys");
  return doc;
}

}  // namespace

// 16 saves and 8 rebinds at once: the file always parses and equals one of
// the writes, every write has its event, the writes follow one order in which
// each rebind changed only the hot keys of the document before it, and the
// last event is the file.
TEST_F(SettingsWriter, ConcurrentSavesAndRebindsNeverLoseAnAcknowledgedSave) {
  constexpr int kSaves = 16, kRebinds = 8;
  std::vector<std::string> acked_saves;
  std::vector<std::string> acked_rebinds;
  std::mutex acked_mu;
  std::atomic<int> bad_reads{0};
  fs::path path;
  // The first document as a load leaves it (no migration applies), so that a
  // rebind that runs first finds it unchanged.
  KorvaleSettings first;
  first.llm = {"korvale-cloud", "", ""};

  run_on_worker([&](const fw::AppHandle& app) {
    path = *settings::io::settings_path(app);
    ASSERT_TRUE(settings::io::settings_save(app, first));
    clear_events();

    std::atomic<bool> writing{true};
    std::thread reader([&] {
      while (writing.load()) {
        auto r = settings::types::read_settings_text(read_all(path));
        if (!r) ++bad_reads;
      }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < kSaves; ++i) {
      threads.emplace_back([&, i] {
        KorvaleSettings doc;
        doc.llm = {"korvale-cloud", "", ""};  // as a load leaves it: no migration applies
        doc.audio_device = "device-" + std::to_string(i);
        doc.onboarding_step = static_cast<uint32_t>(i);
        auto r = settings::commands::settings_save_doc(app, doc);
        ASSERT_TRUE(r.has_value()) << r.error();
        std::lock_guard lock(acked_mu);
        acked_saves.push_back(doc.audio_device);
      });
    }
    for (int j = 0; j < kRebinds; ++j) {
      threads.emplace_back([&, j] {
        const std::string toggle = "Cmd+Shift+F" + std::to_string(j + 1);
        auto r = hotkeys::hotkeys_rebind(app, toggle, "Cmd+Shift+S", "RightCommand", "Cmd+Shift+A",
                                         "Cmd+Shift+G", "RightOption");
        // Rebinds race each other for the shortcuts; a refused one changes nothing.
        if (!r) {
          EXPECT_EQ(r.error(), "shortcut_unavailable");
          return;
        }
        std::lock_guard lock(acked_mu);
        acked_rebinds.push_back(toggle);
      });
    }
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();
  });

  EXPECT_EQ(bad_reads.load(), 0);
  auto changed = named("settings://changed");
  ASSERT_EQ(changed.size(), acked_saves.size() + acked_rebinds.size());
  EXPECT_EQ(acked_saves.size(), static_cast<size_t>(kSaves));
  EXPECT_GE(acked_rebinds.size(), 1u);

  // Replay the events in order.
  std::map<std::string, int> saves_seen, rebinds_seen;
  Json before = settings::types::to_json(first);
  for (const auto& e : changed) {
    const Json& doc = e.payload;
    const std::string toggle = doc["hotkeys"]["toggle"];
    const std::string device = doc["audio_device"];
    if (toggle != "Cmd+Shift+J") {
      // A rebind: the rest of the document is the one it found.
      EXPECT_EQ(without_hotkeys(doc), without_hotkeys(before)) << "a rebind replaced a saved document";
      ++rebinds_seen[toggle];
    } else {
      // A save: its whole document, hot keys included (the defaults).
      EXPECT_EQ(doc["onboarding_step"].get<int>(), std::stoi(device.substr(7)));
      ++saves_seen[device];
    }
    before = doc;
  }
  for (const auto& d : acked_saves) EXPECT_EQ(saves_seen[d], 1) << d;
  for (const auto& t : acked_rebinds) EXPECT_LE(rebinds_seen[t], 1) << t;
  EXPECT_EQ(read_all(path), settings::types::write_pretty(*settings::types::read_settings_value(before)));
}

TEST_F(SettingsWriter, TheFileIsTheOwnersOnlyAndLeftoversOfAKilledWriterGo) {
  run_app([&](const fw::AppHandle& app) {
    auto path = *settings::io::settings_path(app);
    fs::create_directories(path.parent_path());
    // What a killed writer leaves, and what is not ours to remove.
    for (const char* name : {"settings.json.0b5c2d1e-1111-4222-8333-944445555666.partial", "settings.json.partial"})
      std::ofstream(path.parent_path() / name) << "{";
    for (const char* name : {"settings.json.partial.keep", "window-state.json.partial", "settings.json.bak-1",
                             "settings.json.x.partial", "settings.json.0B5C2D1E-1111-4222-8333-944445555666.partial"})
      std::ofstream(path.parent_path() / name) << "{";
    fs::create_directory(path.parent_path() / "settings.json.dir.partial");

    EXPECT_EQ(settings::io::remove_leftover_partials(app), 2u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(path.parent_path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"settings.json.0B5C2D1E-1111-4222-8333-944445555666.partial",
                                              "settings.json.bak-1", "settings.json.dir.partial",
                                              "settings.json.partial.keep", "settings.json.x.partial",
                                              "window-state.json.partial"}));

    ::umask(0022);
    ASSERT_TRUE(settings::io::settings_save(app, KorvaleSettings{}));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An unreadable file another program left readable by all is kept
    // aside for the owner only.
    std::ofstream(path) << "{not json";
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(settings::io::settings_save(app, KorvaleSettings{}));
    int checked = 0;
    for (const auto& e : fs::directory_iterator(path.parent_path())) {
      const std::string name = e.path().filename().string();
      if (name == "settings.json.bak-1") continue;  // planted above, not ours
      if (!name.starts_with("settings.json.bak-") && name != "settings.json") continue;
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
      ++checked;
    }
    EXPECT_EQ(checked, 2);  // the file and the copy kept aside

    // A change that saves again is refused instead of waiting for itself.
    auto nested = settings::io::update(app, [&](Result<KorvaleSettings> doc) -> Result<KorvaleSettings> {
      auto inner = settings::io::settings_save(app, KorvaleSettings{});
      EXPECT_EQ(inner.error(), "settings: a settings change cannot save settings");
      return doc;
    });
    EXPECT_TRUE(nested.has_value());

    // After the exit step no write starts.
    settings::io::close_writer(app);
    auto r = settings::io::settings_save(app, KorvaleSettings{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "settings: the application is exiting");
  });
}

// The real program: SIGTERM while a client keeps saving leaves a complete file
// and no ".partial" behind.
TEST(SettingsWriterProcess, SigtermDuringSavesLeavesNoPartialFile) {
  for (int round = 0; round < 3; ++round) {
    testsupport::TempHome home;
    testsupport::Proc proc = testsupport::spawn(testsupport::korvale_bin());
    testsupport::read_until(proc.err, "ready");
    auto client = testsupport::connect_when_ready();
    ASSERT_TRUE(client);
    const fs::path dir = home.root() / "data" / fw::korvale_config().identifier;
    // Saves without waiting for their replies, then the signal.
    for (int i = 0; i < 60; ++i) {
      KorvaleSettings doc;
      doc.onboarding_step = static_cast<uint32_t>(i);
      ASSERT_TRUE(client->send({{"id", i},
                                {"command", "settings_save"},
                                {"args", {{"settings", settings::types::to_json(doc)}}},
                                {"window", "main"}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ::kill(proc.pid, SIGTERM);
    ASSERT_EQ(testsupport::wait_exit(proc.pid), 0);
    ASSERT_TRUE(fs::exists(dir));
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << e.path();
    if (fs::exists(dir / "settings.json")) {
      EXPECT_TRUE(settings::types::read_settings_text(read_all(dir / "settings.json")).has_value());
    }
  }
}

namespace {

// The board push a switch-on starts, standing in: it waits for a sweep of the
// settings' leftovers on another thread, which takes the writer's lock.
std::atomic<int> g_sweeps_done{0};
void push_all_that_waits_for_the_writer(const fw::AppHandle& app) {
  std::promise<void> swept;
  auto done = swept.get_future();
  std::jthread sweeper([&] {
    settings::io::remove_leftover_partials(app);
    swept.set_value();
  });
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++g_sweeps_done;
}

}  // namespace

// What a write sets off runs after the writer's lock is let go, still in the
// order of the writes and before the save returns: an effect that waits for
// the writer (here the board push waiting on a sweep) completes.
TEST_F(SettingsWriter, EffectsRunOutsideTheWritersLock) {
  g_sweeps_done = 0;
  run_on_worker([&](const fw::AppHandle& app) {
    settings::io::set_board_push_all(app, &push_all_that_waits_for_the_writer);
    KorvaleSettings doc;
    ASSERT_TRUE(settings::io::settings_save(app, doc));
    doc.board_cloud_sync = true;
    ASSERT_TRUE(settings::io::settings_save(app, doc));
    EXPECT_EQ(g_sweeps_done.load(), 1);
    EXPECT_EQ(settings::io::board_push_all_started(app).load(), 1u);
    // The exit waits for a write's effects, then refuses later writes.
    settings::io::close_writer(app);
    auto refused = settings::io::settings_save(app, doc);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "settings: the application is exiting");
  });
}
