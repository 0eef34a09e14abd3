// Escape as the temporary global shortcut of a pick, through the framework's
// global-shortcut plugin.
#include "framework/plugins/global_shortcut.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "platform/shortcut_text.hpp"

namespace korvale::region_picker {

Result<void> register_escape(const fw::AppHandle& app, std::function<void()> on_pressed) {
  auto combo = platform::hotkeys::parse_shortcut(ESCAPE_SHORTCUT);
  if (!combo) return fail(combo.error());
  auto* plugin = app.plugin<fw::plugins::GlobalShortcutPlugin>();
  if (!plugin) return fail("the global-shortcut plugin is not installed");
  return plugin->register_shortcut(
      *combo, [on_pressed = std::move(on_pressed)](const fw::AppHandle&, const fw::plugins::GlobalShortcutPlugin::Combo&,
                                                   fw::plugins::GlobalShortcutPlugin::KeyState state) {
        if (state == fw::plugins::GlobalShortcutPlugin::KeyState::Pressed) on_pressed();
      });
}

void unregister_escape(const fw::AppHandle& app) {
  auto combo = platform::hotkeys::parse_shortcut(ESCAPE_SHORTCUT);
  if (!combo) return;
  if (auto* plugin = app.plugin<fw::plugins::GlobalShortcutPlugin>()) (void)plugin->unregister(*combo);
}

}  // namespace korvale::region_picker
