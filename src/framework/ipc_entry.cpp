#include "framework/ipc_entry.hpp"

#include <fmt/core.h>

#include "framework/acl.hpp"
#include "framework/builtin_commands.hpp"

namespace korvale::fw::ipc_entry {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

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
  std::string_view rest = std::string_view(inv.command).substr(kPluginPrefix.size());
  size_t bar = rest.find('|');
  std::string plugin(rest.substr(0, bar));
  std::string name(bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1));
  auto reply = inv.reply;
  if (!builtin::dispatch(app, plugin, name, std::move(inv)))
    reply.send(InvokeResponse(InvokeError{fmt::format("Command {} not found", name)}));
}

}  // namespace korvale::fw::ipc_entry
