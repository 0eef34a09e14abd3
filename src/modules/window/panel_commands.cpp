// IPC bodies of the screenshots panel and the recording indicator.
#include "lib/commands/bodies.hpp"
#include "modules/window/indicator.hpp"
#include "modules/window/screenshots_panel.hpp"

namespace korvale::window::panels::commands {

namespace {

Result<bool> is_detached() { return screenshots_panel_is_detached(); }
Result<void> end_drag() {
  screenshots_panel_end_drag();
  return {};
}

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::screenshots_panel_is_detached>(&is_detached);
  t.set<cmd::screenshots_panel_detach>(&screenshots_panel_detach);
  t.set<cmd::screenshots_panel_attach>(&screenshots_panel_attach);
  t.set<cmd::screenshots_panel_toggle>(&screenshots_panel_toggle);
  t.set<cmd::screenshots_panel_start_drag>(&screenshots_panel_start_drag);
  t.set<cmd::screenshots_panel_end_drag>(&end_drag);
  t.set<cmd::screenshots_panel_set_editing>(&screenshots_panel_set_editing);
  t.set<cmd::indicator_show>(&indicator::indicator_show);
  t.set<cmd::indicator_hide>(&indicator::indicator_hide);
}

}  // namespace korvale::window::panels::commands
