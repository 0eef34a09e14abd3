// A bare application running its loop on a background thread, with the
// program's nine windows and an invoke handler that records what reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/ipc_entry.hpp"

namespace korvale::testsupport {

class RunningApp {
 public:
  // `runtime`: the application's pools, when a test needs them small.
  explicit RunningApp(std::optional<fw::RuntimeOptions> runtime = std::nullopt) {
    fw::Builder b;
    if (runtime) b.runtime_options(*runtime);
    // Own commands: "echo_args" answers its arguments on the main thread;
    // "async_echo" does so from a worker; "rendezvous" (on a worker) answers
    // true once three of them run at the same time, false after 5 s alone;
    // "quick_echo" answers its arguments and whether it ran on the main
    // thread, wherever it is handed in (the router lets it run anywhere).
    // Anything else is unknown.
    b.invoke_handler([this](const fw::AppHandle& app, fw::Invocation&& inv) {
      {
        std::lock_guard lock(mu_);
        dispatched_.push_back(inv.command);
      }
      if (inv.command == "async_echo") {
        app.runtime().spawn_detached([inv = std::move(inv)] { inv.resolve(inv.args()); });
        return true;
      }
      if (inv.command == "rendezvous") {
        app.runtime().spawn_detached([this, inv = std::move(inv)] { inv.resolve(rendezvous()); });
        return true;
      }
      if (inv.command == "quick_echo") {
        inv.resolve(Json{{"args", inv.args()}, {"main", app.on_main_thread()}});
        return true;
      }
      if (inv.command != "echo_args") return false;
      if (auto* bytes = std::get_if<fw::Bytes>(&inv.body))
        inv.resolve_bytes(*bytes);
      else
        inv.resolve(inv.args());
      return true;
    });
    b.invoke_router([](std::string_view command) {
      if (command == "quick_echo") return fw::InvokeThread::Caller;
      return command == "echo_args" ? fw::InvokeThread::Main : fw::InvokeThread::Any;
    });
    auto [tx, rx] = fw::oneshot<bool>();
    b.setup([tx](const fw::AppHandle&) -> Result<void> {
      tx.send(true);
      return {};
    });
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto app = b.build(std::move(ctx));
    if (!app) std::abort();
    handle_.emplace(app->handle());
    thread_ = std::thread([a = std::move(*app), this]() mutable { exit_code_ = a.run(); });
    rx.recv();
  }
  ~RunningApp() {
    handle_->request_exit(0);
    thread_.join();
  }

  const fw::AppHandle& app() const { return *handle_; }

  // Sends one invocation through the IPC entry on the main thread and waits for its reply.
  fw::InvokeResponse call(std::string command, Json args = Json::object(), std::string window = "main",
                          fw::Origin origin = fw::Origin::Local) {
    auto [tx, rx] = fw::oneshot<fw::InvokeResponse>();
    fw::Invocation inv{std::move(command), std::move(args), std::move(window), origin, std::move(tx)};
    auto app = *handle_;
    auto shared = std::make_shared<fw::Invocation>(std::move(inv));
    app.main_loop().post([app, shared] { fw::ipc_entry::handle(app, std::move(*shared)); });
    auto r = rx.recv();
    if (!r) return fw::InvokeError{"no reply"};
    return std::move(*r);
  }

  std::vector<std::string> dispatched() {
    std::lock_guard lock(mu_);
    return dispatched_;
  }

  int exit_code() const { return exit_code_; }

 private:
  bool rendezvous() {
    std::unique_lock lock(mu_);
    uint64_t round = round_;
    if (++arrived_ == 3) {
      arrived_ = 0;
      ++round_;
      cv_.notify_all();
      return true;
    }
    bool met = cv_.wait_for(lock, std::chrono::seconds(5), [&] { return round_ != round; });
    if (!met) --arrived_;
    return met;
  }

  std::optional<fw::AppHandle> handle_;
  std::condition_variable cv_;
  int arrived_ = 0;
  uint64_t round_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> dispatched_;
  std::atomic<int> exit_code_{-1};
};

inline std::string error_of(const fw::InvokeResponse& r) {
  if (auto* e = std::get_if<fw::InvokeError>(&r)) return e->message;
  return "";
}

}  // namespace korvale::testsupport
