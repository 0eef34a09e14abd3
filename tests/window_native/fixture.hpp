// A headless application run on the test's thread: the configured windows
// exist, `body` runs on the main thread as the setup hook, then the app exits.
// HOME and the XDG folders point into a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/store.hpp"
#include "framework/sync.hpp"
#include "platform/testing.hpp"

namespace korvale::test {

class WindowAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / fs::path("korvale-window-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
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

  // Runs `body` on the main thread of a fresh app; answers the handle, whose
  // loop has ended by then.
  std::optional<fw::AppHandle> run_app(std::function<void(const fw::AppHandle&)> body,
                                       fw::Config config = fw::korvale_config()) {
    fw::Builder b;
    b.plugin(std::make_unique<fw::plugins::StorePlugin>());
    b.setup([&body](const fw::AppHandle& app) -> Result<void> {
      body(app);
      app.request_exit(0);
      return {};
    });
    auto app = b.build(fw::Context{std::move(config), {}});
    EXPECT_TRUE(app) << app.error();
    if (!app) return std::nullopt;
    app->run();
    return app->handle();
  }

  // Runs `fn` on a worker thread while the main thread keeps serving posted
  // closures; answers its result.
  template <class F, class R = std::invoke_result_t<F>>
  static R on_worker(const fw::AppHandle& app, F fn) {
    auto [tx, rx] = fw::oneshot<R>();
    std::thread t([fn = std::move(fn), tx = std::move(tx)]() mutable { tx.send(fn()); });
    auto r = app.block_on(rx);
    t.join();
    return std::move(*r);
  }

  std::filesystem::path dir_;
};

}  // namespace korvale::test
