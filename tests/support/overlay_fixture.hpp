// Shared by the overlay, cursor and dock tests: the app fixture with the
// store plugin and the "dictate://" events. Every app has fresh cells of its
// own.
//
// The cursor watcher's thread is never started: each app's `started` cell is
// preset, and the tests drive `cursor::watch::tick` themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "modules/ui/cursor/hot_zone.hpp"
#include "modules/ui/cursor/position.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/dictation/state.hpp"
#include "modules/ui/window/overlay.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {

class OverlayTest : public testsupport::StoreAppFixture {
 protected:
  void configure(fw::Builder& b) override {
    StoreAppFixture::configure(b);
    if (!start_watcher_)
      b.manage<cursor::watch::WatchCells>([] {
        auto c = std::make_shared<cursor::watch::WatchCells>();
        c->started = true;  // no watcher thread: tests tick by hand
        return c;
      });
  }
  bool start_watcher_ = false;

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
