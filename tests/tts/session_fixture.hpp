// An app with the speech states, the fixture model installed, the test
// speaker on a hand-stepped clock, a hand-stepped session clock, and a fake
// language model.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/tts/session.hpp"
#include "platform/audio_output_testing.hpp"
#include "platform/keyboard_testing.hpp"
#include "platform/pasteboard.hpp"
#include "platform/permissions.hpp"
#include "platform/selection.hpp"
#include "support/app_fixture.hpp"
#include "tts/tts_fixture.hpp"

namespace korvale::testsupport {

// Sleeps wait until the test has advanced the clock past their end, or
// `stop` answers true (the app is exiting); `release` lets every sleep
// through at once.
class ManualClock {
 public:
  void sleep(std::chrono::milliseconds d, const std::function<bool()>& stop) {
    std::unique_lock lock(mu_);
    const auto until = now_ + d;
    while (!released_ && now_ < until) {
      if (stop()) return;
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
    cv_.notify_all();
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::milliseconds now_{0};
  bool released_ = false;
};

class SessionFixture : public AppFixture {
 protected:
  using TtsState = tts::types::TtsState;
  using PlaybackState = audio::playback::PlaybackState;

  void configure(fw::Builder& b) override {
    b.manage<model_catalog::ModelCatalogState>();
    b.manage<TtsState>();
    b.manage<PlaybackState>();
  }
  void SetUp() override {
    AppFixture::SetUp();
    platform::permissions::reset();
    platform::testing::keyboard::reset();
    platform::testing::pasteboard::reset();
    platform::testing::selection::set(std::nullopt);
    ASSERT_TRUE(platform::testing::speaker::configure(
        Json::parse(R"({"device":{"name":"Test Speaker","rate":48000,"channels":2,"format":"F32"}})"), true));
    copy_tts_fixture(data() / "models" / "supertonic-3");
  }
  void TearDown() override {
    clock_.release();
    platform::testing::speaker::use_portaudio();
    platform::testing::selection::reset();
    platform::permissions::reset();
    AppFixture::TearDown();
  }

  std::filesystem::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  void settings(const Json& doc) { write_file(data() / "settings.json", doc.dump()); }

  // The app's states with the seams installed; `reply` answers the fake model.
  TtsState& tts(const fw::AppHandle& app) {
    fw::edit_services<tts::session::Services>(app, [this](tts::session::Services& svc) {
      svc.sleep = [this](const fw::AppHandle& a, std::chrono::milliseconds d) {
        clock_.sleep(d, [weak = fw::WeakAppHandle(a)] {
          auto live = weak.upgrade();
          return !live || live->main_loop().finished();
        });
      };
      svc.transform = [this](const fw::AppHandle&, const settings::types::LlmConfig&, std::string_view prompt,
                             std::string_view text) -> Result<std::string> {
        std::lock_guard lock(mu_);
        prompts_.emplace_back(prompt);
        texts_.emplace_back(text);
        return reply_;
      };
    });
    return app.state<TtsState>()->get();
  }
  static PlaybackState& playback(const fw::AppHandle& app) { return app.state<PlaybackState>()->get(); }

  void reply(Result<std::string> r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  std::vector<std::string> prompts() {
    std::lock_guard lock(mu_);
    return prompts_;
  }

  // Steps both clocks (a 10 ms block of audio, 50 ms of session time) until
  // `pred` holds or `max` steps were made.
  bool drive_until(const std::function<bool()>& pred, int max = 2000) {
    for (int i = 0; i < max; ++i) {
      if (pred()) return true;
      platform::testing::speaker::pull();
      clock_.advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return pred();
  }
  bool has(std::string_view name) { return !named(name).empty(); }
  // A failed session dismisses itself 3 s (session time) after its error. The
  // next step's driving would otherwise bring that in among its own events,
  // whenever its session begins late, so the dismissal comes first.
  void clear_events() {
    auto settled = [&] {
      auto f = flow();
      return f.empty() || !f.back().starts_with("error");
    };
    if (!settled()) drive_until(settled, 100);
    AppFixture::clear_events();
  }
  // Runs `fn` on a thread of its own and drives the clocks until it returns.
  void run_driven(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
    });
    const bool returned = drive_until([&] { return done.load(); });
    EXPECT_TRUE(returned);
    // Still waiting on the clock after the driving gave up: released, so the
    // test fails here instead of waiting for ever.
    if (!returned) clock_.release();
    t.join();
  }
  // The names of the "tts://" events so far, in order (progress left out).
  std::vector<std::string> flow() {
    std::vector<std::string> out;
    for (auto& e : events("tts://"))
      if (e.name != "tts://progress") out.push_back(e.name.substr(6) + (e.payload.is_string() ? " " + e.payload.get<std::string>() : ""));
    return out;
  }

  ManualClock clock_;

 private:
  std::mutex mu_;
  Result<std::string> reply_ = std::string("An explanation.");
  std::vector<std::string> prompts_, texts_;
};

}  // namespace korvale::testsupport
