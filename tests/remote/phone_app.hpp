// The whole program's application (every managed state, the real bodies) in
// a temporary HOME for the phone's tools: remote hosting's application cell
// points at it, every event is recorded, and the outbox to the phone is read
// back message by message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/harness.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/mic.hpp"
#include "modules/remote/session.hpp"
#include "remote/remote_reset.hpp"
#include "support/eventually.hpp"

namespace korvale::testsupport {

class PhoneApp : public ::testing::Test {
 protected:
  void SetUp() override {
    remote::testing_support::reset_remote_world();
    app_ = std::make_unique<DispatchApp>(korvale_lib::commands::BodyTable::defaults());
    app().events().add_sink([this](const fw::EmittedEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
    remote::host_app::APP.reset();
    remote::host_app::APP.set(app());
    std::filesystem::create_directories(data());
  }
  void TearDown() override {
    remote::host_app::APP.reset();
    app_.reset();
    remote::session::reset_for_tests();
  }

  const fw::AppHandle& app() const { return app_->app(); }
  std::filesystem::path data() const { return *app().app_data_dir(); }
  std::filesystem::path models() const { return data() / "models"; }
  std::filesystem::path content_root() const { return *prompts::storage::content_root(app()); }

  void seed_settings(const Json& doc) { write(data() / "settings.json", doc.dump()); }
  Json settings_file() {
    std::ifstream in(data() / "settings.json");
    return Json::parse(in, nullptr, false);
  }
  // A speech entry of the catalogue; bundle runtimes are installed as a
  // folder holding the file their engine looks for, Whisper models as
  // "ggml-{id}.bin".
  static Json stt(const std::string& id, const std::string& runtime, Json languages = Json::array()) {
    std::string file = runtime == "whisper-cpp" ? "ggml-" + id + ".bin" : id + "-bundle";
    return {{"id", id},         {"category", "stt"},           {"runtime", runtime}, {"label", id},
            {"family", "F"},    {"file", file},                {"url", "https://hub.example/x"},
            {"approx_bytes", 1000}, {"languages", std::move(languages)}};
  }
  void seed_catalog(const Json& entries) { write(data() / "model-catalog.json", entries.dump()); }
  void install(const Json& entry) {
    const std::string file = entry["file"];
    if (entry["runtime"] == "whisper-cpp")
      write(models() / file, "x");
    else
      write(models() / file / (entry["runtime"] == "speechpack" ? "tokenizer.model" : "tokens.txt"), "x");
  }

  // Every message queued for the phone since the last call, as JSON text.
  std::vector<std::string> outbox() {
    std::vector<std::string> out;
    for (auto& m : remote::session::drain_outbox()) out.push_back(remote::protocol::write_host_message(m));
    return out;
  }
  // Reads the outbox until a message starting with `prefix` arrives (all
  // read messages are kept in `seen`).
  bool await_message(const std::string& prefix, std::vector<std::string>& seen) {
    return eventually([&] {
      for (auto& m : outbox()) seen.push_back(m);
      for (auto& m : seen)
        if (m.starts_with(prefix)) return true;
      return false;
    });
  }

  std::vector<std::string> event_names(std::string_view prefix) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& e : events_)
      if (e.name.starts_with(prefix)) out.push_back(e.name);
    return out;
  }
  std::size_t count_events(std::string_view name) {
    std::lock_guard lock(mu_);
    return std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.name == name; });
  }

  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  std::unique_ptr<DispatchApp> app_;
  std::mutex mu_;
  std::vector<fw::EmittedEvent> events_;
};

}  // namespace korvale::testsupport
