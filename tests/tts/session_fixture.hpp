// An app with the speech states, the fixture model installed, the test
// speaker on a hand-stepped clock, a hand-stepped session clock, and a fake
// language model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "framework/lifetime.hpp"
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

// Session time, which moves only when the test advances it.
//
// The clock knows who sleeps on it, so a driver can go in lockstep with the
// code under test however slowly that runs: it advances once every thread
// the last advance woke has slept again, or `kWokenGrace` after it woke (a
// woken task may end instead of sleeping again). Thread-safe.
class ManualClock {
 public:
  using Real = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWokenGrace{100};

  // Waits until `d` of session time has passed, `stop` is requested (the app
  // is exiting) or the clock is released.
  void sleep(std::chrono::milliseconds d, const std::stop_token& stop) {
    const auto id = std::this_thread::get_id();
    std::unique_lock lock(mu_);
    woken_.erase(id);
    const auto until = now_ + d;
    const auto mine = sleeping_.insert(until);
    changed_.notify_all();
    tick_.wait(lock, stop, [&] { return released_ || now_ >= until; });
    sleeping_.erase(mine);
    woken_[id] = Real::now();
    changed_.notify_all();
  }

  // Waits until the clock is settled (no thread an advance woke is still on
  // its way out of its sleep or back into the next one) and, when
  // `need_sleeper`, some thread sleeps on it. Answers false when that is not
  // so by `until`.
  bool await_settled(Real::time_point until, bool need_sleeper) {
    std::unique_lock lock(mu_);
    for (;;) {
      const auto now = Real::now();
      std::erase_if(woken_, [&](const auto& w) { return now - w.second >= kWokenGrace; });
      std::optional<Real::time_point> grace_ends;
      for (const auto& [id, at] : woken_) grace_ends = std::max(grace_ends.value_or(at), at + kWokenGrace);
      const bool due = !sleeping_.empty() && *sleeping_.begin() <= now_;
      if (!due && !grace_ends && (!need_sleeper || !sleeping_.empty())) return true;
      if (now >= until) return false;
      changed_.wait_until(lock, grace_ends ? std::min(*grace_ends, until) : until);
    }
  }

  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    tick_.notify_all();
  }
  // Lets every sleep through, now and from now on.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    tick_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any tick_;  // to sleepers: the time moved, or the clock was released
  std::condition_variable changed_;   // to the driver: a thread began or ended a sleep
  std::chrono::milliseconds now_{0};
  bool released_ = false;
  std::multiset<std::chrono::milliseconds> sleeping_;  // the ends of the sleeps in progress
  std::map<std::thread::id, Real::time_point> woken_;  // threads out of a sleep, since when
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
    for (const auto& [tid, fd] : stat_files_)
      if (fd >= 0) ::close(fd);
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
        clock_.sleep(d, fw::stop_token(a));
      };
      svc.transform = [this](const fw::AppHandle&, const settings::types::LlmConfig&, std::string_view prompt,
                             std::string_view text) -> Result<std::string> {
        std::lock_guard lock(mu_);
        prompts_.emplace_back(prompt);
        texts_.emplace_back(text);
        return reply_;
      };
    });
    runtime_ = &app.runtime();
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

  // A driving gives up after this much real time.
  static constexpr std::chrono::seconds kDriveBudget{60};

  // One step of both clocks: a 10 ms block of audio, 50 ms of session time.
  void step() {
    platform::testing::speaker::pull();
    clock_.advance(std::chrono::milliseconds(50));
  }
  // A thread the scheduler has not yet run again (the one that just sent an
  // error and is about to return, a task just taken up) would otherwise see
  // any number of steps go by before it reaches its next wait. Waits, up to
  // `kQuietBudget`, until no task is queued and every other thread of the
  // process is blocked.
  static constexpr std::chrono::milliseconds kQuietBudget{250};
  void await_quiet() {
    const auto ends = ManualClock::Real::now() + kQuietBudget;
    while (ManualClock::Real::now() < ends && !quiet()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  bool quiet() {
    if (runtime_ && runtime_->queued_tasks() > 0) return false;
    const long self = ::gettid();
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return true;
    bool busy = false;
    std::set<long> seen;
    auto open_stat = [](long tid) {
      return ::open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    };
    while (const dirent* e = ::readdir(dir)) {
      const long tid = std::atol(e->d_name);
      if (tid <= 0 || tid == self) continue;
      seen.insert(tid);
      auto [it, fresh] = stat_files_.try_emplace(tid, -1);
      if (fresh) it->second = open_stat(tid);
      char stat[512];
      ssize_t n = it->second < 0 ? -1 : ::pread(it->second, stat, sizeof stat, 0);
      if (n <= 0 && !fresh) {  // a file kept from an earlier thread of this id
        if (it->second >= 0) ::close(it->second);
        it->second = open_stat(tid);
        n = it->second < 0 ? -1 : ::pread(it->second, stat, sizeof stat, 0);
      }
      if (n <= 0) continue;  // the thread has just ended
      // "tid (name) S ...": the state follows the last parenthesis.
      const std::string_view line(stat, static_cast<size_t>(n));
      const auto close = line.rfind(')');
      if (close == std::string_view::npos || close + 2 >= line.size()) continue;
      const char state = line[close + 2];
      if (state == 'R' || state == 'D') {
        busy = true;
        break;
      }
    }
    ::closedir(dir);
    if (!busy)
      std::erase_if(stat_files_, [&](const auto& f) {
        if (seen.contains(f.first)) return false;
        if (f.second >= 0) ::close(f.second);
        return true;
      });
    return !busy;
  }
  // Steps, in lockstep with the code under test and only while some thread
  // sleeps on the session clock, until `pred` holds, `max` steps were made or
  // the budget is spent; answers `pred`.
  bool drive_until(const std::function<bool()>& pred, int max = std::numeric_limits<int>::max()) {
    const auto budget_ends = ManualClock::Real::now() + kDriveBudget;
    for (int steps = 0; !pred();) {
      if (steps >= max || ManualClock::Real::now() >= budget_ends) return pred();
      // A short wait at a time: `pred` may come true without the clock.
      const auto until = std::min(ManualClock::Real::now() + std::chrono::milliseconds(5), budget_ends);
      if (!clock_.await_settled(until, true)) continue;
      await_quiet();
      step();
      ++steps;
    }
    return true;
  }
  // Makes `n` steps, each once the clock is settled, whether or not a thread
  // sleeps on it.
  void drive_steps(int n) {
    for (int i = 0; i < n; ++i) {
      (void)clock_.await_settled(ManualClock::Real::now() + kDriveBudget, false);
      await_quiet();
      step();
    }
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
    if (!returned) {
      // The driving gave up: every sleep is let through and the audio played
      // out, so the test fails here instead of waiting for ever.
      clock_.release();
      while (!done.load()) {
        platform::testing::speaker::pull();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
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
  fw::Runtime* runtime_ = nullptr;  // the app's, from `tts` on
  std::map<long, int> stat_files_;   // the open "stat" file of each thread seen
  std::mutex mu_;
  Result<std::string> reply_ = std::string("An explanation.");
  std::vector<std::string> prompts_, texts_;
};

}  // namespace korvale::testsupport
