#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "framework/transport.hpp"

namespace korvale::fw::transport {

namespace {

// The app's platform inputs by name, "reopen" and "exit" built in. Each app
// has its own, made on first use and kept as long as the app.
struct InputRegistry {
  InputRegistry() {
    handlers["reopen"] = [](const AppHandle& app, const Json&) -> Result<Json> {
      app.reopen();
      return nullptr;
    };
    handlers["exit"] = [](const AppHandle& app, const Json& args) -> Result<Json> {
      int32_t code = 0;
      if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
        const Json& c = args["code"];
        if (!c.is_number_integer() || c.get<int64_t>() < INT32_MIN || c.get<int64_t>() > INT32_MAX)
          return fail("invalid code: expected a 32-bit integer");
        code = static_cast<int32_t>(c.get<int64_t>());
      }
      app.request_exit(code);
      return nullptr;
    };
  }

  std::mutex mu;
  std::map<std::string, PlatformInputHandler, std::less<>> handlers;
};

}  // namespace

void register_platform_input(const AppHandle& app, std::string name, PlatformInputHandler handler) {
  auto& r = app.state_or_default<InputRegistry>();
  PlatformInputHandler replaced;  // destroyed outside the lock
  std::lock_guard lock(r.mu);
  auto& slot = r.handlers[std::move(name)];
  replaced = std::exchange(slot, std::move(handler));
}

void unregister_platform_input(const AppHandle& app, std::string_view name) {
  auto& r = app.state_or_default<InputRegistry>();
  PlatformInputHandler gone;  // destroyed outside the lock
  std::lock_guard lock(r.mu);
  if (auto it = r.handlers.find(name); it != r.handlers.end()) {
    gone = std::move(it->second);
    r.handlers.erase(it);
  }
}

Result<Json> deliver_platform_input(const AppHandle& app, std::string_view name, const Json& args) {
  PlatformInputHandler h;
  {
    auto& r = app.state_or_default<InputRegistry>();
    std::lock_guard lock(r.mu);
    if (auto it = r.handlers.find(name); it != r.handlers.end()) h = it->second;
  }
  if (!h) return fail(fmt::format("platform input {} is not supported", name));
  return h(app, args);
}

}  // namespace korvale::fw::transport
