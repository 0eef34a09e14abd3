// An app for dictation tests: the capture state on the test audio host
// (1 s of 0.5 at 16 kHz), the overlay's windows with the store plugin (no
// cursor watcher thread), onboarded settings, timings a tenth of the real
// ones, a hand-driven monotonic clock, and fakes for what belongs to other
// subsystems: a scripted speech-to-text that records what it was given, a
// recorded pasteboard, prompt and draft, and a scripted transform.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "devices/audio/audio_fixture.hpp"
#include "framework/plugins/store.hpp"
#include "lib/commands/dictation_hooks.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/state.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "platform/keyboard_testing.hpp"

namespace korvale::testsupport {

class DictationFixture : public AudioFixture {
 protected:
  using Transcription = dictation::Transcription;

  void configure(fw::Builder& b) override {
    AudioFixture::configure(b);
    b.plugin(std::make_unique<fw::plugins::StorePlugin>());
    b.manage<cursor::watch::WatchCells>([] {
      auto c = std::make_shared<cursor::watch::WatchCells>();
      c->started = true;  // no watcher thread
      return c;
    });
  }

  void SetUp() override {
    AudioFixture::SetUp();
    ASSERT_TRUE(platform::testing::audio::configure(
        Json::parse(R"({"devices":[{"name":"Desk Mic","rate":16000,"frames":16000,"value":0.5}],"default":0})")));
    platform::testing::keyboard::reset();
  }
  void TearDown() override {
    open_gate();
    platform::testing::keyboard::reset();
    AudioFixture::TearDown();
  }

  // Writes "settings.json": onboarded, local mode, with `extra` merged over it.
  static void write_settings(const fw::AppHandle& app, Json extra = Json::object()) {
    auto dir = app.app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    std::filesystem::create_directories(*dir);
    Json doc = {{"onboarded", true}, {"mode", "local"}};
    doc.update(extra);
    std::ofstream(*dir / "settings.json") << doc.dump();
  }

  // Settings, fakes, timings and the clock for `app`; answers its capture state.
  AudioState& prepare(const fw::AppHandle& app, Json extra_settings = Json::object()) {
    write_settings(app, std::move(extra_settings));
    auto& s = state(app);
    korvale_lib::commands::install_dictation_hooks(app);  // as the program's setup does
    dictation::edit_services(app, [this](dictation::Services& svc) {
      svc.transcribe = [this](const fw::AppHandle&, const dictation::CapturedAudio& c) -> Result<Transcription> {
        std::unique_lock lock(mu_);
        seen_.push_back(c);
        gate_cv_.wait(lock, [&] { return !gated_; });
        if (script_.empty()) return Transcription{"hello world", "hello world", {}, std::nullopt, 1.0f};
        auto r = script_.front();
        script_.pop_front();
        return r;
      };
      svc.write_pasteboard = [this](const std::string& text) -> Result<void> {
        std::lock_guard lock(mu_);
        if (refuse_pasteboard_) return fail("NSPasteboard.writeObjects returned false");
        pasteboard_.push_back(text);
        return {};
      };
      svc.active_prompt_id = [this](const fw::AppHandle&) -> Result<std::optional<std::string>> {
        std::lock_guard lock(mu_);
        return prompt_id_;
      };
      svc.append_prompt = [this](const fw::AppHandle&, std::string_view piece) -> Result<void> {
        std::lock_guard lock(mu_);
        mirrored_.push_back("prompt:" + std::string(piece));
        return {};
      };
      svc.append_draft = [this](const fw::AppHandle&, std::string_view piece) -> Result<void> {
        std::lock_guard lock(mu_);
        mirrored_.push_back("draft:" + std::string(piece));
        return {};
      };
      svc.apply_transform = [this](const fw::AppHandle&, const settings::types::LlmConfig&, const std::string& prompt,
                                   const std::string& text, const std::optional<std::string>&) -> Result<std::string> {
        std::lock_guard lock(mu_);
        transform_calls_.push_back(prompt + "|" + text);
        return transform_answer_;
      };
      svc.stop_speaking = [this](const fw::AppHandle&) { ++speech_stops_; };
      svc.timings = dictation::DictationTimings{std::chrono::milliseconds(25),      std::chrono::milliseconds(25),
                                                std::chrono::milliseconds(30'000),  std::chrono::milliseconds(25),
                                                std::chrono::milliseconds(25),      std::chrono::milliseconds(180'000)};
      svc.now = [this] { return dictation::state::Instant(std::chrono::milliseconds(clock_ms_.load())); };
    });
    return s;
  }

  static void timings(const fw::AppHandle& app, const std::function<void(dictation::DictationTimings&)>& fn) {
    dictation::edit_services(app, [&](dictation::Services& s) { fn(s.timings); });
  }

  void advance(int64_t ms) { clock_ms_ += ms; }

  // The next transcriptions, in order (afterwards: "hello world").
  void script(Result<Transcription> r) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(r));
  }
  // Transcriptions wait until the gate opens.
  void close_gate() {
    std::lock_guard lock(mu_);
    gated_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mu_);
      gated_ = false;
    }
    gate_cv_.notify_all();
  }

  std::vector<dictation::CapturedAudio> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> pasteboard() {
    std::lock_guard lock(mu_);
    return pasteboard_;
  }
  std::vector<std::string> mirrored() {
    std::lock_guard lock(mu_);
    return mirrored_;
  }
  std::vector<std::string> transform_calls() {
    std::lock_guard lock(mu_);
    return transform_calls_;
  }
  void refuse_pasteboard(bool on) {
    std::lock_guard lock(mu_);
    refuse_pasteboard_ = on;
  }
  void transform_answer(Result<std::string> r) {
    std::lock_guard lock(mu_);
    transform_answer_ = std::move(r);
  }
  void prompt_active(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    prompt_id_ = std::move(id);
  }

  // Every fake back to its start (for tables that run one app per row).
  void reset_fakes() {
    {
      std::lock_guard lock(mu_);
      script_.clear();
      seen_.clear();
      pasteboard_.clear();
      mirrored_.clear();
      transform_calls_.clear();
      refuse_pasteboard_ = false;
      transform_answer_ = std::string("Polished.");
      prompt_id_.reset();
    }
    clear_events();
    platform::testing::keyboard::reset();
  }

  // The names of the "dictate://" events so far.
  std::vector<std::string> dictate_names() {
    std::vector<std::string> out;
    for (auto& e : events("dictate://")) out.push_back(e.name);
    return out;
  }

  // The synthetic key events as one line: text of key-downs, "⌫" per backspace.
  static std::string typed() {
    std::string out;
    for (const auto& e : platform::testing::keyboard::posted_json()) {
      if (!e["down"].get<bool>()) continue;
      if (e["code"] == keystroke::kKeyBackspace)
        out += "⌫";
      else
        out += e["text"].get<std::string>();
    }
    return out;
  }

  // Entries of the recordings library.
  static size_t library_size(const fw::AppHandle& app) {
    auto dir = recordings::index::recordings_dir(app);
    return dir ? recordings::index::list_metas_at(*dir).size() : 0;
  }

  // Waits for an event of that name.
  bool saw(std::string_view name) {
    return eventually([&] { return !named(name).empty(); });
  }

  std::atomic<int> speech_stops_{0};

 private:
  std::mutex mu_;
  std::condition_variable gate_cv_;
  bool gated_ = false;
  std::deque<Result<Transcription>> script_;
  std::vector<dictation::CapturedAudio> seen_;
  std::vector<std::string> pasteboard_, mirrored_, transform_calls_;
  bool refuse_pasteboard_ = false;
  Result<std::string> transform_answer_ = std::string("Polished.");
  std::optional<std::string> prompt_id_;
  std::atomic<int64_t> clock_ms_{1'000'000};
};

}  // namespace korvale::testsupport
