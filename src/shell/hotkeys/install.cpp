// Installing the global shortcuts and their handlers.
#include <mutex>

#include <fmt/core.h>

#include "framework/plugins/global_shortcut.hpp"
#include "framework/transport.hpp"
#include "modules/devices/cue/cue.hpp"
#include "modules/dictation/key_tap/key_tap.hpp"
#include "modules/dictation/key_tap/shortcuts.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "shell/hotkeys/internal.hpp"
#include "modules/capture/screenshot_capture/capture.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/tts/speak.hpp"
#include "modules/ui/window/main_window.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::hotkeys {

namespace {

namespace dg = dictation_gesture::macos;
using fw::plugins::GlobalShortcutPlugin;
using KeyState = platform::hotkeys::KeyState;

// Runs `work` as a task; it gets its own clone of the handle.
void spawn(const fw::AppHandle& app, std::function<void(const fw::AppHandle&)> work) {
  app.runtime().spawn_detached([app, work = std::move(work)] { work(app); });
}

void report_capture_failure(const fw::AppHandle& app, std::string_view what, const std::string& error) {
  util::logf("screenshot", "{} failed: {}", what, error);
  app.emit("toast://error", Json(fmt::format("screenshot: {}", error)));
}

void on_toggle(const fw::AppHandle& app, const KeyCombo&, KeyState state) {
  if (state != KeyState::Pressed) return;
  spawn(app, [](const fw::AppHandle& a) { (void)services(a).toggle_main_window(a); });
}

void on_snap(const fw::AppHandle& app, const KeyCombo&, KeyState state) {
  if (state != KeyState::Pressed) return;
  services(app).play_snap_cue(app);
  spawn(app, [](const fw::AppHandle& a) {
    auto r = services(a).capture_region(a);
    if (r || r.error().find("cancelled") != std::string::npos) return;
    report_capture_failure(a, "capture", r.error());
  });
}

void on_speak(const fw::AppHandle& app, const KeyCombo&, KeyState state) {
  if (state != KeyState::Pressed) return;
  spawn(app, [](const fw::AppHandle& a) { services(a).speak_selection(a); });
}

void on_snap_display(const fw::AppHandle& app, const KeyCombo&, KeyState state) {
  if (state != KeyState::Pressed) return;
  spawn(app, [](const fw::AppHandle& a) {
    auto r = services(a).capture_display(a);
    if (!r) report_capture_failure(a, "full-screen capture", r.error());
  });
}

void dispatch(const fw::AppHandle& app, dg::Action action) {
  if (auto d = dg::shortcut_cells(app).dispatch.get(); d && *d) (*d)(action);
}

void on_dictate(const fw::AppHandle& app, const KeyCombo&, KeyState state) {
  dg::ShortcutCells& cells = dg::shortcut_cells(app);
  if (state == KeyState::Pressed) {
    if (cells.paused.load(std::memory_order_acquire)) return;
    if (cells.combo_held.exchange(true, std::memory_order_acq_rel)) return;  // key repeat
    dispatch(app, dg::Action::Press);
  } else {
    if (cells.combo_held.exchange(false, std::memory_order_acq_rel)) dispatch(app, dg::Action::Release);
  }
}

// A combination's key code and flags in one word (kNoCombo without a code).
uint64_t packed_combo(const KeyCombo& combo) {
  auto code = dictation_gesture::keycode_for(combo.key);
  if (!code) return dg::kNoCombo;
  return dg::pack_key(static_cast<uint16_t>(*code), hotkeys::modifier_flags(combo));
}

void publish(const fw::AppHandle& app, const KeyCombo& snap, const KeyCombo& snap_display) {
  dg::ShortcutCells& cells = dg::shortcut_cells(app);
  cells.snap.store(packed_combo(snap), std::memory_order_release);
  cells.snap_display.store(packed_combo(snap_display), std::memory_order_release);
}

}  // namespace

Services Services::defaults() {
  Services s;
  s.toggle_main_window = &hotkeys::toggle_main_window;
  s.capture_region = &screenshot::capture::screenshot_capture;
  s.capture_display = &screenshot::capture::screenshot_capture_display;
  s.speak_selection = &tts::speak::speak_selection;
  s.play_snap_cue = [](const fw::AppHandle& app) { cue::play(app, cue::CueKind::Snap); };
  return s;
}

Result<void> toggle_main_window(const fw::AppHandle& app) { return window::main_window::toggle_window(app); }

Result<GlobalShortcutPlugin*> shortcut_plugin(const fw::AppHandle& app) {
  auto* p = app.plugin<GlobalShortcutPlugin>();
  if (!p) return fail("the global-shortcut plugin is not installed");
  return p;
}

Result<void> install_bindings(const fw::AppHandle& app, const Bindings& b, bool keep_going) {
  std::array<std::pair<std::string_view, std::string_view>, 4> texts{{
      {"toggle", b.toggle}, {"snap", b.snap}, {"speak", b.speak}, {"snap_display", b.snap_display}}};
  std::array<KeyCombo, 4> combos;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto c = parse(texts[i].second);
    if (!c) return fail(c.error());
    combos[i] = *c;
  }
  publish(app, combos[1], combos[3]);
  auto plugin = shortcut_plugin(app);
  if (!plugin) return fail(plugin.error());

  using Handler = void (*)(const fw::AppHandle&, const KeyCombo&, KeyState);
  std::array<Handler, 4> handlers{&on_toggle, &on_snap, &on_speak, &on_snap_display};
  std::optional<std::string> first_error;
  auto add = [&](std::string_view name, const KeyCombo& combo, Handler h) -> bool {
    auto r = (*plugin)->register_shortcut(combo, h);
    if (r) return true;
    if (keep_going) util::logf("", "hotkey {} not registered: {}", name, r.error());
    if (!first_error) first_error = r.error();
    return keep_going;
  };
  for (size_t i = 0; i < combos.size(); ++i)
    if (!add(texts[i].first, combos[i], handlers[i])) return fail(*first_error);

  if (!dictation_gesture::modifier_token(b.dictate)) {
    if (auto c = parse(b.dictate)) add("dictate", *c, &on_dictate);
  }
  if (first_error) return fail(*first_error);
  return {};
}

Result<void> install_with(const fw::AppHandle& app, std::string_view toggle, std::string_view snap,
                          std::string_view speak, std::string_view dictate, std::string_view snap_display) {
  return install_bindings(app, Bindings{std::string(toggle), std::string(snap), std::string(speak),
                                        std::string(dictate), std::string(snap_display)},
                          false);
}

Result<settings::types::KorvaleSettings> load_settings(const fw::AppHandle& app) {
  if (!app.on_main_thread()) return settings::io::settings_load(app);
  auto task = app.runtime().spawn([app] { return settings::io::settings_load(app); });
  auto r = app.block_on(task.receiver());
  if (!r) return fail("read settings: the settings task ended without an answer");
  return std::move(*r);
}

Result<void> install(const fw::AppHandle& app) {
  auto loaded = load_settings(app);
  settings::types::HotkeyConfig stored = loaded ? loaded->hotkeys : settings::types::HotkeyConfig{};
  const settings::types::HotkeyConfig defaults;
  auto pick = [](const std::string& text, const std::string& fallback) {
    if (parse(text)) return text;
    util::logf("", "invalid hotkey {}; using default {}", util::debug_quote(text), util::debug_quote(fallback));
    return fallback;
  };
  Bindings b;
  b.toggle = pick(stored.toggle, defaults.toggle);
  b.snap = pick(stored.snap, defaults.snap);
  b.speak = pick(stored.speak, defaults.speak);
  b.snap_display = pick(stored.snap_display, defaults.snap_display);
  b.dictate = stored.dictate;
  return install_bindings(app, b, true);
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "shortcut", [](const fw::AppHandle& app, const Json& args) -> Result<Json> {
    constexpr std::string_view usage =
        "shortcut input: expected {\"shortcut\": text, \"state\": \"pressed\" | \"released\"}";
    if (!args.is_object() || !args.contains("shortcut") || !args["shortcut"].is_string() ||
        !args.contains("state") || !args["state"].is_string())
      return fail(std::string(usage));
    const std::string state = args["state"].get<std::string>();
    if (state != "pressed" && state != "released") return fail(std::string(usage));
    auto combo = parse(args["shortcut"].get<std::string>());
    if (!combo) return fail(combo.error());
    auto plugin = shortcut_plugin(app);
    if (!plugin) return fail(plugin.error());
    return Json((*plugin)->deliver(*combo, state == "pressed" ? KeyState::Pressed : KeyState::Released));
  });
}

}  // namespace korvale::hotkeys
