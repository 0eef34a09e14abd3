// An app with the capture state, the test audio host and fake neighbours:
// permission granted, a local model installed, no session, cues recorded
// instead of played, typing without pauses.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "modules/devices/audio/recording.hpp"
#include "modules/devices/cue/cue.hpp"
#include "modules/dictation/state.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "platform/audio_input_testing.hpp"
#include "platform/permissions.hpp"
#include "support/app_fixture.hpp"

namespace korvale::testsupport {

class AudioFixture : public AppFixture {
 protected:
  using AudioState = audio::recording::AudioState;

  void configure(fw::Builder& b) override { b.manage<AudioState>(); }

  void SetUp() override {
    AppFixture::SetUp();
    platform::permissions::reset();
    ASSERT_TRUE(platform::testing::audio::configure(
        Json::parse(R"({"devices":[{"name":"Desk Mic","rate":48000,"channels":2,"format":"I16","frames":72000,"value":0.5}],"default":0})")));
  }
  void TearDown() override {
    platform::testing::audio::use_portaudio();
    platform::permissions::reset();
    AppFixture::TearDown();
  }

  // The app's state with the fakes installed; `settings` replaces the
  // settings read from disk.
  AudioState& state(const fw::AppHandle& app) {
    fw::edit_services<audio::recording::Services>(app, [this](audio::recording::Services& svc) {
      svc = audio::recording::Services::defaults();
      svc.require_installed_stt = [](const fw::AppHandle&, const settings::KorvaleSettings&) -> Result<void> {
        return {};
      };
      svc.play_cue = [this](const fw::AppHandle&, uint8_t kind) {
        std::lock_guard lock(cue_mu_);
        cues_.push_back(kind);
      };
    });
    // Typing from the live sink posts at once.
    keystroke::edit_services(app, [](keystroke::Services& svc) { svc.pause = [](std::chrono::milliseconds) {}; });
    return app.state<AudioState>()->get();
  }

  static void edit_services(const fw::AppHandle& app, const std::function<void(audio::recording::Services&)>& fn) {
    fw::edit_services<audio::recording::Services>(app, fn);
  }

  static void use_settings(const fw::AppHandle& app, settings::KorvaleSettings settings) {
    edit_services(app, [settings](auto& svc) {
      svc.load_settings = [settings](const fw::AppHandle&) -> Result<settings::KorvaleSettings> { return settings; };
    });
  }

  std::vector<uint8_t> cues() {
    std::lock_guard lock(cue_mu_);
    return cues_;
  }

  // Waits until the buffer holds `n` samples.
  static bool samples_reach(const AudioState& s, size_t n) {
    return eventually([&] { return s.snapshot_samples().first.size() >= n; });
  }

  // Waits until the capture thread has ended (it announces a null device).
  bool capture_ended() {
    return eventually([&] {
      auto evs = named("recorder://active-device");
      return !evs.empty() && evs.back().payload.is_null();
    });
  }

 private:
  std::mutex cue_mu_;
  std::vector<uint8_t> cues_;
};

}  // namespace korvale::testsupport
