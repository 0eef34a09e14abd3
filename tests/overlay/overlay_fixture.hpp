// Shared by the overlay, cursor and dock tests: a headless application with
// the configured windows and the store plugin, a temporary HOME, fresh
// process-wide cells, and a recorder of the "dictate://" events.
//
// `run(body)` runs `body` on a thread of its own while the main loop runs on
// the test's thread (as the watcher and the commands do in the program);
// `run_on_main(body)` runs it as the setup hook, on the main thread.
// The cursor watcher's thread is never started: `STARTED` is preset, and the
// tests drive `cursor::watch::tick` themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_home.hpp"
#include "framework/app.hpp"
#include "framework/plugins/store.hpp"
#include "modules/cursor/hot_zone.hpp"
#include "modules/cursor/position.hpp"
#include "modules/cursor/watch.hpp"
#include "modules/dictation/state.hpp"
#include "modules/window/overlay.hpp"
#include "platform/testing.hpp"

namespace korvale::test {

struct Recorded {
  std::string name;
  Json payload;
};

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset();
    reset_cells();
  }
  void TearDown() override {
    platform::testing::reset();
    reset_cells();
  }

  static void reset_cells() {
    namespace ov = window::overlay;
    namespace cw = cursor::watch;
    ov::DICTATION_OVERLAY_TRANSIENT = false;
    ov::DICTATION_OVERLAY_POSITIONED = false;
    ov::DICTATION_OVERLAY_DRAGGING = false;
    {
      std::lock_guard lock(ov::DICTATION_OVERLAY_HEIGHT.mu);
      ov::DICTATION_OVERLAY_HEIGHT.value = 0;
    }
    cw::STYLE_PILL = false;
    cw::CLICK_THROUGH_OVERRIDE = 0;
    cw::STARTED = true;  // no watcher thread: tests tick by hand
    cw::CLICK_THROUGH_APPLIED = 0;
    cw::APPLY_IN_FLIGHT = false;
    cursor::hot_zone::HOT_ZONE.set(std::nullopt);
    cursor::hot_zone::HUD_HOT_ZONE.set(std::nullopt);
    cursor::position::POSITION_LOCKED = false;
    dictation::state::DICTATE_RECORDING = false;
    dictation::state::DICTATE_MODE_ON = false;
    dictation::state::HANDS_FREE_ACTIVE = false;
  }

  // Writes "settings.json" with the overlay's two settings.
  static void write_settings(const fw::AppHandle& app, bool pill, bool always_show) {
    auto dir = app.app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    std::filesystem::create_directories(*dir);
    std::ofstream(*dir / "settings.json") << Json{{"dictation_style", pill ? "pill" : "card"},
                                                   {"dictation_always_show", always_show},
                                                   {"onboarded", true}}
                                                 .dump();
  }

  std::shared_ptr<fw::plugins::Store> store(const fw::AppHandle& app) {
    auto s = fw::plugins::open_store(app, "window-state.json");
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? *s : nullptr;
  }

  void run(std::function<void(const fw::AppHandle&)> body) {
    std::thread worker;
    build_and_run([&](const fw::AppHandle& app) {
      worker = std::thread([&body, app] {
        body(app);
        app.request_exit(0);
      });
    });
    worker.join();
  }

  void run_on_main(std::function<void(const fw::AppHandle&)> body) {
    build_and_run([&](const fw::AppHandle& app) {
      body(app);
      app.request_exit(0);
    });
  }

  // "dictate://" events so far, in order.
  std::vector<Recorded> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.name);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // Waits (bounded) until `pred` holds; answers whether it did.
  static bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return pred();
  }

  testsupport::TempHome home_;

 private:
  void build_and_run(std::function<void(const fw::AppHandle&)> setup) {
    fw::Builder b;
    b.plugin(std::make_unique<fw::plugins::StorePlugin>());
    b.setup([this, &setup](const fw::AppHandle& app) -> Result<void> {
      app.events().add_sink([this](const fw::EmittedEvent& ev) {
        if (ev.name.rfind("dictate://", 0) != 0) return;
        std::lock_guard lock(mu_);
        events_.push_back({ev.name, ev.payload});
      });
      setup(app);
      return {};
    });
    auto app = b.build(fw::Context{fw::korvale_config(), {}});
    ASSERT_TRUE(app) << app.error();
    app->run();
  }

  std::mutex mu_;
  std::vector<Recorded> events_;
};

}  // namespace korvale::test
