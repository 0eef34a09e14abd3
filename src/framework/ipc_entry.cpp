#include "framework/ipc_entry.hpp"

#include <set>

#include <fmt/core.h>

#include "framework/acl.hpp"
#include "framework/builtin_commands.hpp"

namespace korvale::fw::ipc_entry {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";

// Splits "plugin:store|get" into "store" and "get".
std::pair<std::string, std::string> split_builtin(std::string_view command) {
  std::string_view rest = command.substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  return {std::string(rest.substr(0, bar)),
          std::string(bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1))};
}

void post_to_main(const AppHandle& app, Invocation&& inv) {
  auto shared = std::make_shared<Invocation>(std::move(inv));
  AppHandle a = app;
  if (!app.main_loop().post([a, shared] { handle(a, std::move(*shared)); }))
    shared->reject("the application is not running");
}
}  // namespace

void handle(const AppHandle& app, Invocation&& inv) {
  const bool builtin = inv.command.starts_with(kPluginPrefix);
  if (!builtin && inv.origin == Origin::Local) {
    app.invoke(std::move(inv));
    return;
  }
  if (!acl::table().allows(inv.command, inv.window, inv.origin)) {
    inv.reject(fmt::format("Command {} not allowed by ACL", inv.command));
    return;
  }
  // Only "plugin:" names carry grants, so a permitted call is a built-in one.
  auto [plugin, name] = split_builtin(inv.command);
  auto reply = inv.reply;
  if (!builtin::dispatch(app, plugin, name, std::move(inv)))
    reply.send(InvokeResponse(InvokeError{fmt::format("Command {} not found", name)}));
}

void submit(const AppHandle& app, Invocation&& inv, bool may_run_here) {
  const bool builtin = inv.command.starts_with(kPluginPrefix);
  if (!builtin && inv.origin == Origin::Local) {
    const InvokeThread where = app.invoke_thread(inv.command);
    if (where == InvokeThread::Any || (where == InvokeThread::Caller && may_run_here))
      app.invoke(std::move(inv));
    else
      post_to_main(app, std::move(inv));
    return;
  }
  if (!acl::table().allows(inv.command, inv.window, inv.origin)) {
    inv.reject(fmt::format("Command {} not allowed by ACL", inv.command));
    return;
  }
  auto [plugin, name] = split_builtin(inv.command);
  if (builtin::runs_on_worker(plugin)) {
    handle(app, std::move(inv));  // moves itself to a worker at once
    return;
  }
  post_to_main(app, std::move(inv));
}

}  // namespace korvale::fw::ipc_entry
