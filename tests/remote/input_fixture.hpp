// The world of the phone's input tests: the desktop model, the synthetic
// event recorder, permissions, the Spaces interface, the pasteboard and the
// input module's process-wide state, all back at their start; an application
// of the test's own; a fake monotonic clock whose sleeps advance it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "framework/services.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "platform/keyboard_testing.hpp"
#include "platform/pasteboard.hpp"
#include "platform/permissions.hpp"
#include "platform/spaces.hpp"
#include "remote_reset.hpp"

namespace korvale::remote::testing_support {

namespace kb = platform::keyboard;
namespace kbt = platform::testing::keyboard;

// A monotonic clock that only moves when told to, or when slept on.
class FakeClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  time_point now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }
  // Makes this clock the set's clock and sleep.
  void install(input::Services& s) {
    s.now = [this] { return now(); };
    s.sleep = [this](std::chrono::milliseconds d) {
      std::function<void(std::chrono::milliseconds)> hook;
      {
        std::lock_guard lock(mu_);
        t_ += d;
        sleeps_.push_back(d);
        hook = on_sleep_;
      }
      if (hook) hook(d);
    };
  }
  void clear_sleeps() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Called after each sleep (with the clock already advanced).
  std::function<void(std::chrono::milliseconds)> on_sleep_;

 private:
  std::mutex mu_;
  time_point t_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::chrono::milliseconds> sleeps_;
};

inline void reset_input_world() {
  reset_remote_world();
  kbt::reset();
  platform::permissions::reset();
  platform::spaces::testing::reset();
  platform::testing::pasteboard::reset();
  input::reset_for_tests();
}

// Streams these displays as ordinals 0, 1, … (mode focus unless listed in `off`).
inline void stream(const std::vector<std::uint32_t>& display_ids, const std::vector<std::uint32_t>& off = {}) {
  displays::Slots slots;
  for (std::uint32_t i = 0; i < display_ids.size(); ++i) {
    displays::Live live;
    live.display_id = display_ids[i];
    live.width = 100;
    live.height = 100;
    live.mode = std::find(off.begin(), off.end(), i) != off.end() ? protocol::DisplayMode::Off
                                                                  : protocol::DisplayMode::Focus;
    slots.emplace(i, std::move(live));
  }
  displays::publish(slots, protocol::QualityLevel::Auto, false);
}

// Reads and applies one message text.
inline Result<input::Notice> apply_text(std::string_view text) {
  auto m = input::read_input_message(text);
  EXPECT_TRUE(m) << text;
  if (!m) return std::unexpected(std::string("unreadable"));
  return input::apply(*m);
}

// The notice of a message that applies without an error.
inline input::Notice notice(std::string_view text) {
  auto r = apply_text(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : input::Notice{"<error>"};
}

inline std::vector<kb::MouseEvent> mouse_events() {
  std::vector<kb::MouseEvent> out;
  for (const auto& p : kbt::posted_all())
    if (auto* m = std::get_if<kb::MouseEvent>(&p.event)) out.push_back(*m);
  return out;
}

// An application of the test's own as remote hosting's application, for as
// long as this lives; its input services start as the real ones.
class HostApp {
 public:
  HostApp() {
    auto bare = fw::Builder().build({});
    if (!bare) throw std::runtime_error(bare.error());
    app_.emplace(std::move(*bare));
    host_app::APP.reset();
    host_app::APP.set(fw::WeakAppHandle(app_->handle()));
  }
  ~HostApp() {
    services_.reset();
    host_app::APP.reset();
    app_.reset();
  }
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  fw::AppHandle handle() const { return app_->handle(); }

  // Changes the app's input services until this ends.
  void edit_services(const std::function<void(input::Services&)>& fn) {
    if (services_) services_->edit(fn);
    else services_.emplace(app_->handle(), fn);
  }

 private:
  std::optional<fw::App> app_;
  std::optional<fw::ScopedServices<input::Services>> services_;
};

class InputWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    host_.emplace();
  }
  void TearDown() override {
    host_.reset();
    reset_all();
  }
  static void reset_all() { reset_input_world(); }

  void edit_services(const std::function<void(input::Services&)>& fn) { host_->edit_services(fn); }
  // Puts the fake clock in place of the real one.
  void install_clock() {
    edit_services([this](input::Services& s) { clock_.install(s); });
  }

  FakeClock clock_;
  std::optional<HostApp> host_;
};

}  // namespace korvale::remote::testing_support
