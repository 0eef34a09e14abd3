#include <cstdint>
#include <map>
#include <mutex>

#include <fmt/core.h>

#include "framework/transport.hpp"

namespace korvale::fw::transport {

namespace {

struct InputRegistry {
  std::mutex mu;
  std::map<std::string, PlatformInputHandler, std::less<>> handlers;
};

InputRegistry& inputs() {
  static InputRegistry* r = [] {
    auto* reg = new InputRegistry;  // process-wide; lives until exit
    reg->handlers["reopen"] = [](const AppHandle& app, const Json&) -> Result<Json> {
      app.reopen();
      return nullptr;
    };
    reg->handlers["exit"] = [](const AppHandle& app, const Json& args) -> Result<Json> {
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
    return reg;
  }();
  return *r;
}

}  // namespace

void register_platform_input(std::string name, PlatformInputHandler handler) {
  auto& r = inputs();
  std::lock_guard lock(r.mu);
  r.handlers[std::move(name)] = std::move(handler);
}

void unregister_platform_input(std::string_view name) {
  auto& r = inputs();
  std::lock_guard lock(r.mu);
  if (auto it = r.handlers.find(name); it != r.handlers.end()) r.handlers.erase(it);
}

Result<Json> deliver_platform_input(const AppHandle& app, std::string_view name, const Json& args) {
  PlatformInputHandler h;
  {
    auto& r = inputs();
    std::lock_guard lock(r.mu);
    if (auto it = r.handlers.find(name); it != r.handlers.end()) h = it->second;
  }
  if (!h) return fail(fmt::format("platform input {} is not supported", name));
  return h(app, args);
}

// -- the server ------------------------------------------------------------------------

}  // namespace korvale::fw::transport
