// Shared by the overlay, cursor and dock tests: the app fixture with the
// store plugin, plus fresh process-wide cells and the "dictate://" events.
//
// The cursor watcher's thread is never started: `STARTED` is preset, and the
// tests drive `cursor::watch::tick` themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "modules/cursor/hot_zone.hpp"
#include "modules/cursor/position.hpp"
#include "modules/cursor/watch.hpp"
#include "modules/dictation/state.hpp"
#include "modules/window/overlay.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {

class OverlayTest : public testsupport::StoreAppFixture {
 protected:
  void SetUp() override {
    StoreAppFixture::SetUp();
    reset_cells();
  }
  void TearDown() override {
    StoreAppFixture::TearDown();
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

  // "dictate://" events so far, in order.
  std::vector<fw::EmittedEvent> events() { return AppFixture::events("dictate://"); }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.name);
    return out;
  }
};

}  // namespace korvale::test
