// A bare application running its loop on a background thread, with the
// program's nine windows and an invoke handler that records what reaches it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/ipc_entry.hpp"

namespace korvale::testsupport {

class RunningApp {
 public:
  RunningApp() {
    fw::Builder b;
    // Own commands: "echo_args" answers its arguments; anything else is unknown.
    b.invoke_handler([this](const fw::AppHandle&, fw::Invocation&& inv) {
      {
        std::lock_guard lock(mu_);
        dispatched_.push_back(inv.command);
      }
      if (inv.command != "echo_args") return false;
      if (auto* bytes = std::get_if<fw::Bytes>(&inv.body))
        inv.resolve_bytes(*bytes);
      else
        inv.resolve(inv.args());
      return true;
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
  std::optional<fw::AppHandle> handle_;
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
