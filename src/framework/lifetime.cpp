#include "framework/lifetime.hpp"

#include <system_error>

#include <fmt/core.h>

namespace korvale::fw {

std::stop_token stop_token(const AppHandle& app) { return app.state_or_default<Lifetime>().token(); }

Result<void> own_thread(const AppHandle& app, std::function<void(std::stop_token)> body) {
  return app.state_or_default<Lifetime>().start(std::move(body));
}

Result<void> Lifetime::start(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  if (drained_) return fail("the application has ended");
  try {
    threads_.emplace_back([body = std::move(body), token = stop_.get_token()] { body(token); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start a thread: {}", e.what()));
  }
  return {};
}

void Lifetime::drain() {
  stop_.request_stop();
  std::vector<std::jthread> owned;
  {
    std::lock_guard lock(mu_);
    drained_ = true;
    owned.swap(threads_);
  }
  // Joined here, without the lock. The application's owner drains it while it
  // still holds the application, so an owned thread never holds the last
  // handle and this never runs on one of the threads it joins.
  owned.clear();
}

}  // namespace korvale::fw
