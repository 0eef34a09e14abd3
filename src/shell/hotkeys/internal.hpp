// Shared inside the hot-key module only.
#pragma once

#include <string>

#include "framework/plugins/global_shortcut.hpp"
#include "modules/account/settings/types.hpp"
#include "shell/hotkeys/hotkeys.hpp"

namespace korvale::hotkeys {

// The five bindings that become global shortcuts.
struct Bindings {
  std::string toggle, snap, speak, dictate, snap_display;
};

inline Bindings bindings_of(const settings::types::HotkeyConfig& h) {
  return {h.toggle, h.snap, h.speak, h.dictate, h.snap_display};
}

// The plugin, or "the global-shortcut plugin is not installed".
Result<fw::plugins::GlobalShortcutPlugin*> shortcut_plugin(const fw::AppHandle& app);

// install_with; with `keep_going` a refused combination is logged and the
// remaining ones are still registered (the first refusal is answered).
Result<void> install_bindings(const fw::AppHandle& app, const Bindings& b, bool keep_going);

// settings_load; from the main thread it runs as a runtime task and waits.
Result<settings::types::KorvaleSettings> load_settings(const fw::AppHandle& app);

}  // namespace korvale::hotkeys
