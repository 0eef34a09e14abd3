// The process plugin: exit with a code, and restart, which is an exit request
// carrying fw::RESTART_EXIT_CODE (2147483647). Both go through the run-event
// handler like every other exit request; the handler decides what happens.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::fw::plugins {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
};

namespace process_plugin {
// "plugin:process|exit" ("code": i32, default 0) and "plugin:process|restart":
// queue the exit request and answer null. The permission table grants only
// "restart", to the main window.
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);
}  // namespace process_plugin

}  // namespace korvale::fw::plugins
