#include "framework/plugins/process_plugin.hpp"

#include "framework/plugins/common.hpp"

namespace korvale::fw::plugins::process_plugin {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args) {
  if (cmd == "exit") {
    auto code = detail::opt_i32_arg(args, cmd, "code");
    if (!code) return fail(code.error());
    app.request_exit(code->value_or(0));
    return Json(nullptr);
  }
  if (cmd == "restart") {
    app.request_exit(RESTART_EXIT_CODE);
    return Json(nullptr);
  }
  return fail(detail::command_not_found(cmd));
}

}  // namespace korvale::fw::plugins::process_plugin
