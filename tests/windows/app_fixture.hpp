// Runs a headless application on the test's thread: the configured windows are
// created, `body` runs as the setup hook (on the main thread), then the app exits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "framework/app.hpp"
#include "platform/testing.hpp"

namespace korvale::test {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / fs::path("korvale-win-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (dir_ / "Documents").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    platform::testing::reset();
  }
  void TearDown() override {
    platform::testing::reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Builds an app with `config`, creates its windows and runs `body` on the
  // main thread before the loop ends.
  void run_app(std::function<void(const fw::AppHandle&)> body, fw::Config config = fw::korvale_config()) {
    fw::Builder b;
    b.setup([&body](const fw::AppHandle& app) -> Result<void> {
      body(app);
      app.request_exit(0);
      return {};
    });
    auto app = b.build(fw::Context{std::move(config), {}});
    ASSERT_TRUE(app) << app.error();
    app->run();
  }

  std::filesystem::path dir_;
};

}  // namespace korvale::test
