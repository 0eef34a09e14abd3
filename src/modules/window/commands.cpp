// IPC bodies of the native window operations and the main window.
#include "lib/commands/bodies.hpp"
#include "modules/window/main_window.hpp"
#include "modules/window_effects/window_effects.hpp"

namespace korvale::window::commands {

namespace {

Result<bool> is_visible(const fw::AppHandle& app) { return main_window::main_window_is_visible(app); }

Result<void> set_click_through(const fw::AppHandle& app, std::string window_label, bool enabled) {
  return window_effects::window_set_click_through(app, window_label, enabled);
}

Result<void> set_screenshot_protected(const fw::AppHandle& app, bool enabled) {
  return window_effects::apply_screenshot_protection(app, enabled);
}

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::show_main_window>(&main_window::show_main_window);
  t.set<cmd::toggle_window>(&main_window::toggle_window);
  t.set<cmd::hide_main_window>(&main_window::hide_main_window);
  t.set<cmd::main_window_is_visible>(&is_visible);
  t.set<cmd::recenter_main_window>(&main_window::recenter_main_window);
  t.set<cmd::set_onboarding_mode>(&main_window::set_onboarding_mode);
  t.set<cmd::set_annotation_mode>(&main_window::set_annotation_mode);
  t.set<cmd::show_main_window_overlay>(&main_window::show_main_window_overlay);
  t.set<cmd::window_set_click_through>(&set_click_through);
  t.set<cmd::window_set_screenshot_protected>(&set_screenshot_protected);
}

}  // namespace korvale::window::commands
