// A headless application per test, with the configured windows (by default the
// program's nine), a temporary HOME (see temp_home.hpp), the platform fakes
// reset before and after each test, and a record of every emitted event.
//
// `run_app(body)` runs `body` on the main thread as the setup hook, then ends
// the app; it answers the app's handle, whose loop has ended by then.
// `run_on_worker(body)` runs `body` on a thread of its own while the main loop
// runs on the test's thread, as the program's watchers and commands do.
//
// A fixture that needs more overrides `configure` (plugins, managed states)
// and extends SetUp/TearDown, calling these first/last as its order needs.
// `StoreAppFixture` adds the store plugin.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/store.hpp"
#include "framework/services.hpp"
#include "framework/sync.hpp"
#include "platform/testing.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace korvale::testsupport {

class AppFixture : public ::testing::Test {
 protected:
  using Body = std::function<void(const fw::AppHandle&)>;

  void SetUp() override { platform::testing::reset(); }
  void TearDown() override { platform::testing::reset(); }

  // Adds plugins or managed states to each app before it is built.
  virtual void configure(fw::Builder&) {}

  // From `configure`: every app built with `b` starts with the service set
  // `fn` makes of the real one (each test's app gets its own).
  template <fw::ServiceSet S>
  static void preset_services(fw::Builder& b, std::function<void(S&)> fn) {
    b.manage<fw::ServiceCell<S>>([fn = std::move(fn)] {
      auto cell = std::make_shared<fw::ServiceCell<S>>();
      cell->edit(fn);
      return cell;
    });
  }

  // Runs `body` on the main thread of a fresh app; answers the handle (the
  // loop has ended), or nullopt when the app could not be built.
  std::optional<fw::AppHandle> run_app(Body body, fw::Config config = fw::korvale_config()) {
    return build_and_run(
        [&body](const fw::AppHandle& app) {
          body(app);
          app.request_exit(0);
        },
        std::move(config));
  }

  // Runs `body` on a thread of its own while the main loop runs here.
  std::optional<fw::AppHandle> run_on_worker(Body body, fw::Config config = fw::korvale_config()) {
    std::thread worker;
    auto handle = build_and_run(
        [&](const fw::AppHandle& app) {
          worker = std::thread([&body, app] {
            body(app);
            app.request_exit(0);
          });
        },
        std::move(config));
    if (worker.joinable()) worker.join();
    return handle;
  }

  // Runs `fn` on a worker thread while the main thread keeps serving posted
  // closures; answers its result. Call it on the main thread.
  template <class F, class R = std::invoke_result_t<F>>
  static R on_worker(const fw::AppHandle& app, F fn) {
    auto [tx, rx] = fw::oneshot<R>();
    std::thread t([fn = std::move(fn), tx = std::move(tx)]() mutable { tx.send(fn()); });
    auto r = app.block_on(rx);
    t.join();
    return std::move(*r);
  }

  // Waits (bounded) until `pred` holds; answers whether it did. The bound is
  // the suite's common one, long enough for a loaded machine: a wait of two
  // seconds ran out on a busy 2-core run before a render reached its vocoder.
  static bool eventually(const std::function<bool()>& pred) { return testsupport::eventually(pred); }

  // Events emitted so far whose name starts with `prefix`, in order.
  std::vector<fw::EmittedEvent> events(std::string_view prefix = {}) {
    std::lock_guard lock(mu_);
    std::vector<fw::EmittedEvent> out;
    for (auto& e : events_)
      if (e.name.starts_with(prefix)) out.push_back(e);
    return out;
  }
  // Events emitted so far with exactly this name, in order.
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

  TempHome home_;

 private:
  std::optional<fw::AppHandle> build_and_run(const Body& setup, fw::Config config) {
    fw::Builder b;
    configure(b);
    b.setup([this, &setup](const fw::AppHandle& app) -> Result<void> {
      app.events().add_sink([this](const fw::EmittedEvent& e) {
        std::lock_guard lock(mu_);
        events_.push_back(e);
      });
      setup(app);
      return {};
    });
    auto app = b.build(fw::Context{std::move(config), {}});
    EXPECT_TRUE(app) << app.error();
    if (!app) return std::nullopt;
    app->run();
    return app->handle();
  }

  std::mutex mu_;
  std::vector<fw::EmittedEvent> events_;
};

// The same, with the store plugin.
class StoreAppFixture : public AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.plugin(std::make_unique<fw::plugins::StorePlugin>()); }

  // The window-state store of `app`.
  static std::shared_ptr<fw::plugins::Store> store(const fw::AppHandle& app) {
    auto s = fw::plugins::open_store(app, "window-state.json");
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? *s : nullptr;
  }
};

}  // namespace korvale::testsupport
