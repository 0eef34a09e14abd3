// The running program's dispatcher over its real bodies, in a temporary HOME,
// with every emitted event recorded, and helpers to lay out prompt folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/harness.hpp"
#include "modules/library/prompts/storage.hpp"
#include "support/images.hpp"
#include "util/base64.hpp"

namespace korvale::testsupport {

namespace fs = std::filesystem;

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<DispatchApp>(korvale_lib::commands::BodyTable::defaults());
    app().events().add_sink([this](const fw::EmittedEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
    root_ = *prompts::storage::content_root(app());
  }
  void TearDown() override { app_.reset(); }

  const fw::AppHandle& app() const { return app_->app(); }

  // {"ok": …} or {"error": "…"}.
  Json call(const std::string& command, Json args = Json::object()) { return picture(app_->call(command, std::move(args))); }
  Json ok(const std::string& command, Json args = Json::object()) {
    Json r = call(command, std::move(args));
    EXPECT_TRUE(r.contains("ok")) << command << ": " << r.dump();
    return r.value("ok", Json());
  }

  // Makes a prompt folder (with its screenshots folder) and, when asked, the
  // active prompt. Answers its screenshots folder.
  fs::path make_prompt(const std::string& id, bool active = true) {
    const fs::path dir = root_ / "prompts" / id;
    fs::create_directories(dir / "screenshots");
    std::ofstream(dir / "prompt.md").flush();
    if (active) {
      EXPECT_TRUE(prompts::storage::write_active_pointer(app(), id));
    }
    return dir / "screenshots";
  }
  fs::path draft_dir() const { return root_ / "draft" / "screenshots"; }

  std::vector<fw::EmittedEvent> named(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<fw::EmittedEvent> out;
    for (auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Every file name in a folder, sorted.
  static std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;

 private:
  std::unique_ptr<DispatchApp> app_;
  std::mutex mu_;
  std::vector<fw::EmittedEvent> events_;
};

inline Json b64_item(const std::string& bytes, Json mime = nullptr) {
  return Json{{"b64", util::base64_encode(bytes)}, {"mime", std::move(mime)}};
}

}  // namespace korvale::testsupport
