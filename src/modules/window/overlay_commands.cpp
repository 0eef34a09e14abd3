// IPC command bodies of the dictation overlay.
#include "lib/commands/bodies.hpp"
#include "modules/window/overlay.hpp"

namespace korvale::window::overlay {

namespace {

Result<bool> is_visible_cmd(const fw::AppHandle& app) { return dictation_overlay_is_visible(app); }

Result<void> apply_style_cmd(const fw::AppHandle& app, std::string style) {
  configure_overlay_for_style(app, style == "pill");
  return {};
}

Result<void> end_drag_cmd() {
  dictation_overlay_end_drag();
  return {};
}

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::dictation_overlay_show>(&dictation_overlay_show);
  t.set<cmd::dictation_overlay_hide>(&dictation_overlay_hide);
  t.set<cmd::dictation_overlay_toggle>(&dictation_overlay_toggle);
  t.set<cmd::dictation_overlay_is_visible>(&is_visible_cmd);
  t.set<cmd::dictation_overlay_apply_style>(&apply_style_cmd);
  t.set<cmd::dictation_overlay_set_height>(&dictation_overlay_set_height);
  t.set<cmd::dictation_overlay_start_drag>(&dictation_overlay_start_drag);
  t.set<cmd::dictation_overlay_end_drag>(&end_drag_cmd);
}

}  // namespace korvale::window::overlay
