// Pausing, resuming and rebinding the hot keys.
#include <fmt/core.h>

#include "modules/dictation/key_tap/key_tap.hpp"
#include "modules/dictation/key_tap/shortcuts.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "shell/hotkeys/internal.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::hotkeys {

namespace {

namespace dg = dictation_gesture::macos;

// Removes every shortcut; "unregister_all: {}" on failure.
Result<void> unregister_all(const fw::AppHandle& app) {
  auto plugin = shortcut_plugin(app);
  if (!plugin) return fail(fmt::format("unregister_all: {}", plugin.error()));
  auto r = (*plugin)->unregister_all();
  if (!r) return fail(fmt::format("unregister_all: {}", r.error()));
  return {};
}

settings::types::HotkeyConfig stored_or_defaults(const fw::AppHandle& app) {
  auto loaded = load_settings(app);
  return loaded ? loaded->hotkeys : settings::types::HotkeyConfig{};
}

// Puts the previous shortcuts back after a failed change; failures are ignored.
void restore(const fw::AppHandle& app, const settings::types::HotkeyConfig& previous) {
  (void)unregister_all(app);
  (void)install_bindings(app, bindings_of(previous), false);
}

}  // namespace

Result<void> hotkeys_pause(const fw::AppHandle& app) {
  dg::shortcut_cells(app).paused.store(true, std::memory_order_release);
  // A shortcut-bound dictation key held now gets its release from the plugin
  // while its registration is removed.
  return unregister_all(app);
}

Result<void> hotkeys_resume(const fw::AppHandle& app) {
  dg::shortcut_cells(app).paused.store(false, std::memory_order_release);
  auto hotkeys = stored_or_defaults(app);
  (void)unregister_all(app);
  return install_bindings(app, bindings_of(hotkeys), false);
}

Result<void> hotkeys_rebind(const fw::AppHandle& app, std::string toggle, std::string snap, std::string dictate,
                            std::string speak, std::string snap_display, std::string dictate_hands_free) {
  // Checks: nothing changes until all of them pass.
  for (const std::string* text : {&toggle, &snap_display, &snap, &speak})
    if (auto c = parse(*text); !c) return fail(c.error());
  if (!dictation_gesture::modifier_token(dictate) && !parse(dictate))
    return fail(fmt::format("invalid dictate key {}", util::debug_quote(dictate)));
  if (duplicate_binding(toggle, snap, speak, dictate, snap_display)) return fail("shortcut_taken");
  if (auto problem = hands_free_key_problem(dictate_hands_free, dictate)) {
    if (*problem == "shortcut_taken") return fail("shortcut_taken");
    return fail(fmt::format("invalid hands-free key {}", util::debug_quote(dictate_hands_free)));
  }

  const settings::types::HotkeyConfig previous = stored_or_defaults(app);
  dg::shortcut_cells(app).paused.store(false, std::memory_order_release);
  if (auto r = unregister_all(app); !r) return r;

  settings::types::HotkeyConfig next{toggle, snap, dictate, speak, snap_display, dictate_hands_free};
  if (auto r = install_bindings(app, bindings_of(next), false); !r) {
    util::logf("", "shortcut rebind failed, restoring the previous ones: {}", r.error());
    restore(app, previous);
    return fail("shortcut_unavailable");
  }

  // The change runs in the settings writer, on the document as it stands then,
  // so a save that landed meanwhile is kept. When the document cannot be read
  // there is nothing safe to save into: the previous shortcuts come back and
  // the stored document stays as it is.
  bool unreadable = false;
  auto saved = settings::io::update(app, [&](Result<settings::types::KorvaleSettings> doc)
                                             -> Result<settings::types::KorvaleSettings> {
    if (!doc) {
      unreadable = true;
      return doc;
    }
    doc->hotkeys = next;
    return doc;
  });
  if (!saved) {
    if (unreadable) restore(app, previous);
    return fail(std::move(saved.error()));
  }
  return {};
}

}  // namespace korvale::hotkeys
