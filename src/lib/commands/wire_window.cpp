// Wires the window module's bodies: the main window, the dictation overlay,
// the screenshots panel, the recording indicator and the native window
// operations.
#include "lib/commands/bodies.hpp"
#include "modules/ui/window/indicator.hpp"
#include "modules/ui/window/main_window.hpp"
#include "modules/ui/window/overlay.hpp"
#include "modules/ui/window/screenshots_panel.hpp"
#include "modules/ui/window_effects/window_effects.hpp"

namespace korvale_lib::commands {

namespace {

using korvale::Result;
namespace mw = korvale::window::main_window;
namespace ov = korvale::window::overlay;
namespace panels = korvale::window::panels;
namespace effects = korvale::window_effects;

Result<bool> main_is_visible(const fw::AppHandle& app) { return mw::main_window_is_visible(app); }

Result<void> set_click_through(const fw::AppHandle& app, std::string window_label, bool enabled) {
  return effects::window_set_click_through(app, window_label, enabled);
}

Result<void> set_screenshot_protected(const fw::AppHandle& app, bool enabled) {
  return effects::apply_screenshot_protection(app, enabled);
}

Result<bool> overlay_is_visible(const fw::AppHandle& app) { return ov::dictation_overlay_is_visible(app); }

Result<void> overlay_apply_style(const fw::AppHandle& app, std::string style) {
  ov::configure_overlay_for_style(app, style == "pill");
  return {};
}

Result<void> overlay_end_drag(const fw::AppHandle& app) {
  ov::dictation_overlay_end_drag(app);
  return {};
}

Result<bool> panel_is_detached(const fw::AppHandle& app) { return panels::screenshots_panel_is_detached(app); }

Result<void> panel_end_drag(const fw::AppHandle& app) {
  panels::screenshots_panel_end_drag(app);
  return {};
}

}  // namespace

void install_window(BodyTable& t) {
  t.set<cmd::show_main_window>(&mw::show_main_window);
  t.set<cmd::toggle_window>(&mw::toggle_window);
  t.set<cmd::hide_main_window>(&mw::hide_main_window);
  t.set<cmd::main_window_is_visible>(&main_is_visible);
  t.set<cmd::recenter_main_window>(&mw::recenter_main_window);
  t.set<cmd::set_onboarding_mode>(&mw::set_onboarding_mode);
  t.set<cmd::set_annotation_mode>(&mw::set_annotation_mode);
  t.set<cmd::show_main_window_overlay>(&mw::show_main_window_overlay);
  t.set<cmd::window_set_click_through>(&set_click_through);
  t.set<cmd::window_set_screenshot_protected>(&set_screenshot_protected);

  t.set<cmd::dictation_overlay_show>(&ov::dictation_overlay_show);
  t.set<cmd::dictation_overlay_hide>(&ov::dictation_overlay_hide);
  t.set<cmd::dictation_overlay_toggle>(&ov::dictation_overlay_toggle);
  t.set<cmd::dictation_overlay_is_visible>(&overlay_is_visible);
  t.set<cmd::dictation_overlay_apply_style>(&overlay_apply_style);
  t.set<cmd::dictation_overlay_set_height>(&ov::dictation_overlay_set_height);
  t.set<cmd::dictation_overlay_start_drag>(&ov::dictation_overlay_start_drag);
  t.set<cmd::dictation_overlay_end_drag>(&overlay_end_drag);

  t.set<cmd::screenshots_panel_is_detached>(&panel_is_detached);
  t.set<cmd::screenshots_panel_detach>(&panels::screenshots_panel_detach);
  t.set<cmd::screenshots_panel_attach>(&panels::screenshots_panel_attach);
  t.set<cmd::screenshots_panel_toggle>(&panels::screenshots_panel_toggle);
  t.set<cmd::screenshots_panel_start_drag>(&panels::screenshots_panel_start_drag);
  t.set<cmd::screenshots_panel_end_drag>(&panel_end_drag);
  t.set<cmd::screenshots_panel_set_editing>(&panels::screenshots_panel_set_editing);
  t.set<cmd::indicator_show>(&korvale::window::indicator::indicator_show);
  t.set<cmd::indicator_hide>(&korvale::window::indicator::indicator_hide);
}

}  // namespace korvale_lib::commands
