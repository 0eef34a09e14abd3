#include "modules/ui/window_effects/window_effects.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "modules/ui/native_window/native_window.hpp"
#include "util/log.hpp"

namespace korvale::window_effects {

namespace p = korvale::platform;
using native_window::with_native_window;

namespace {

// The class and style mask a window had before its first switch into panel
// mode, by label, per app. Entries are made once and never replaced.
struct PriorState {
  std::string class_name;
  uint64_t style_mask = 0;
};
struct PriorStates {
  std::mutex mu;
  std::map<std::string, PriorState, std::less<>> by_label;
};

Result<std::shared_ptr<fw::Window>> by_label(const fw::AppHandle& app, std::string_view label) {
  auto w = app.window(label);
  if (!w) return fail(fmt::format("no window labelled '{}'", label));
  return w;
}

Result<void> with_labelled(const fw::AppHandle& app, std::string_view label,
                           std::function<void(p::NativeWindow&)> fn) {
  auto w = by_label(app, label);
  if (!w) return fail(w.error());
  return with_native_window(app, **w, std::move(fn));
}

void set_float(p::NativeWindow& w, int64_t level) {
  w.set_collection_behavior(COLLECTION_OVERLAY);
  w.set_level(level);
}

}  // namespace

namespace key_panel {

namespace {
std::once_flag REGISTER_ONCE;
int REGISTRATIONS = 0;
const std::string& class_cell() {
  static const std::string name(CLASS_NAME);
  return name;
}
}  // namespace

bool can_become_key_window() { return true; }

const std::string& ensure_registered() {
  std::call_once(REGISTER_ONCE, [] { ++REGISTRATIONS; });
  return class_cell();
}

int registrations() { return REGISTRATIONS; }

}  // namespace key_panel

Result<void> window_set_click_through(const fw::AppHandle& app, std::string_view label, bool enabled) {
  return with_labelled(app, label, [enabled](p::NativeWindow& w) { w.set_ignores_mouse_events(enabled); });
}

Result<void> window_set_excluded_from_capture(const fw::AppHandle& app, std::string_view label, bool excluded) {
  return with_labelled(app, label,
                       [excluded](p::NativeWindow& w) { w.set_sharing_type(excluded ? SHARING_NONE : SHARING_READ_ONLY); });
}

Result<void> window_set_panel_mode(const fw::AppHandle& app, std::string_view label, bool enabled) {
  // The app's records; the call waits for the closure, so the app outlives it.
  PriorStates* priors = &app.state_or_default<PriorStates>();
  return with_labelled(app, label, [enabled, priors, label = std::string(label)](p::NativeWindow& w) {
    const std::string& panel_class = key_panel::ensure_registered();
    std::string current = w.class_name();
    if (enabled) {
      if (current == panel_class) return;
      uint64_t mask = w.style_mask();
      std::string previous = w.set_class_name(panel_class);
      {
        std::lock_guard lock(priors->mu);
        priors->by_label.try_emplace(label, PriorState{previous, mask});
      }
      w.set_style_mask(mask | STYLE_NONACTIVATING_PANEL);
      w.set_hides_on_deactivate(false);
    } else {
      if (current != panel_class) return;
      std::optional<PriorState> prior;
      {
        std::lock_guard lock(priors->mu);
        if (auto it = priors->by_label.find(label); it != priors->by_label.end()) prior = it->second;
      }
      if (!prior) return;
      w.set_style_mask(prior->style_mask);
      w.set_class_name(prior->class_name);
    }
  });
}

Result<void> float_at_absolute_level(const fw::AppHandle& app, std::string_view label, int64_t level) {
  return with_labelled(app, label, [level](p::NativeWindow& w) { set_float(w, level); });
}

Result<void> window_overlay_active_space(const fw::AppHandle& app, std::string_view label) {
  return with_labelled(app, label, [](p::NativeWindow& w) { set_float(w, LEVEL_POPUP_MENU); });
}

Result<void> window_reset_space_behavior(const fw::AppHandle& app, std::string_view label) {
  return with_labelled(app, label, [](p::NativeWindow& w) {
    if (w.level() == LEVEL_NORMAL && w.collection_behavior() == COLLECTION_FULLSCREEN_PRIMARY) return;
    w.set_collection_behavior(COLLECTION_FULLSCREEN_PRIMARY);
    w.set_level(LEVEL_NORMAL);
  });
}

Result<void> window_set_toolbar_visible(const fw::AppHandle& app, std::string_view label, bool visible) {
  return with_labelled(app, label, [visible](p::NativeWindow& w) {
    if (w.toolbar()) w.set_toolbar_visible(visible);
  });
}

Result<void> window_use_unified_toolbar(const fw::AppHandle& app, std::string_view label) {
  return with_labelled(app, label, [app](p::NativeWindow& w) {
    if (!app.on_main_thread()) return;
    p::Toolbar tb;
    tb.allows_user_customization = false;
    w.set_toolbar(tb);
    w.set_toolbar_style(TOOLBAR_STYLE_UNIFIED);
  });
}

Result<void> window_show_titlebar_buttons(const fw::AppHandle& app, std::string_view label) {
  return with_labelled(app, label, [](p::NativeWindow& w) {
    for (auto b : {p::TitlebarButton::Close, p::TitlebarButton::Miniaturize, p::TitlebarButton::Zoom})
      if (w.titlebar_button_hidden(b)) w.set_titlebar_button_hidden(b, false);
  });
}

Result<void> apply_screenshot_protection(const fw::AppHandle& app, bool enabled) {
  std::vector<std::shared_ptr<p::NativeWindow>> natives;
  for (auto& w : app.windows())
    if (auto ns = w->native()) natives.push_back(std::move(*ns));
  if (natives.empty()) return {};
  int64_t sharing = enabled ? SHARING_NONE : SHARING_READ_ONLY;
  return native_window::on_main(app, [natives = std::move(natives), sharing] {
    for (auto& ns : natives) ns->set_sharing_type(sharing);
  });
}

void disable_element_fullscreen(const fw::AppHandle& app, std::string_view label) {
  auto w = app.window(label);
  if (!w) return;
  auto ns = w->native();
  if (!ns) return;
  (void)app.main_loop().post([ns = std::move(*ns), label = std::string(label)] {
    ns->set_element_fullscreen_enabled(false);
    bool now = ns->element_fullscreen_enabled();
    util::log_raw(fmt::format("[webview] '{}' element-fullscreen enabled={} (want false)", label, now));
  });
}

}  // namespace korvale::window_effects
