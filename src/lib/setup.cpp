#include "lib/setup.hpp"

#include "framework/desktop_inputs.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/transport.hpp"
#include "lib/commands/dictation_hooks.hpp"
#include "lib/commands/settings_hooks.hpp"
#include "lib/commands/resident_models.hpp"
#include "lib/commands/speech_seams.hpp"
#include "lib/dispatch.hpp"
#include "lib/service_slots.hpp"

#include "framework/plugins/store.hpp"
#include "modules/devices/audio/devices.hpp"
#include "modules/board/storage.hpp"
#include "modules/devices/cue/cue.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/remote/signalling/device.hpp"
#include "modules/account/secrets/secrets.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/account/auth/deep_links.hpp"
#include "modules/devices/clipboard/commands.hpp"
#include "modules/dictation/key_tap/tap.hpp"
#include "modules/dictation/trackpad/click_gesture.hpp"
#include "modules/board/mcp/server.hpp"
#include "modules/models/downloader/cleanup.hpp"
#include "shell/hotkeys/hotkeys.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "modules/ui/permissions/permissions.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "modules/library/prompts/migrate.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/spaces.hpp"
#include "modules/capture/screenshot_capture/capture.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/ui/tray/tray.hpp"
#include "modules/tts/speak.hpp"
#include "modules/speech/whisper/models.hpp"
#include "modules/ui/window/main_window.hpp"
#include "modules/ui/window/overlay.hpp"
#include "modules/ui/window/tray_popover.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"

namespace korvale_lib {

using namespace korvale;

void indicator_click_through(const fw::AppHandle& app) {
  if (auto r = window_effects::window_set_click_through(app, "recording-indicator", true); !r)
    util::logf("indicator", "click-through setup failed: {}", r.error());
}

void spawn_indicator_click_through(const fw::AppHandle& app) {
  app.runtime().spawn_detached([app] { indicator_click_through(app); });
}

Result<void> overlay_startup(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s) return {};  // unreadable settings: nothing to show
  if (s->onboarded && s->dictation_always_show) (void)window::overlay::dictation_overlay_show(app);
  return {};
}

void spawn_overlay_startup(const fw::AppHandle& app) {
  app.runtime().spawn_detached([app] { (void)overlay_startup(app); });
}

fw::InvokeHandler invoke_handler() { return dispatch::handler(); }

Result<void> install_tray(const fw::AppHandle& app) { return tray::install(app); }

// The trackpad gesture and the dictation-key tap, with the saved switch and
// keys (on, and the default keys, when the settings cannot be read).
Result<void> install_taps(const fw::AppHandle& app) {
  auto loaded = settings::io::settings_load(app);
  if (auto r = gesture::macos::install(app, loaded ? loaded->trackpad_gesture : true); !r) return r;
  const settings::types::HotkeyConfig keys = loaded ? loaded->hotkeys : settings::types::HotkeyConfig{};
  return dictation_gesture::macos::install(app, keys.dictate, keys.dictate_hands_free);
}

std::vector<util::PartialSet> store_partial_sets(const fw::AppHandle& app) {
  std::vector<util::PartialSet> sets;
  auto add = [&](std::vector<util::PartialSet> more) {
    for (auto& s : more) sets.push_back(std::move(s));
  };
  add(settings::io::partial_sets(app));
  add(fw::plugins::store_partial_sets(app));
  add(model_catalog::partial_sets(app));
  add(secrets::partial_sets(app));
  add(prompts::storage::partial_sets(app));
  add(board::storage::partial_sets(app));
  add(recordings::index::partial_sets(app));
  add(video::storage::partial_sets(app));
  add(cue::partial_sets());
  if (auto dir = app.app_data_dir()) sets.push_back({*dir, {std::string(remote::device::kMachineIdFile)}});
  return sets;
}

void sweep_store_partials(const fw::AppHandle& app) {
  std::size_t removed = 0;
  for (const auto& set : store_partial_sets(app)) removed += util::sweep_partials(set);
  if (removed > 0) util::logf("sweep", "removed {} unfinished file(s) from an earlier run", removed);
}

void run_housekeeping(const fw::AppHandle& app) { prompts::migrate::run_startup_housekeeping(app); }

void register_platform_inputs(const fw::AppHandle& app) {
  fw::desktop_inputs::register_all(app);
  hotkeys::register_platform_inputs(app);
  permissions::register_platform_inputs(app);
  clipboard::commands::register_platform_inputs(app);
  remote::virtual_display::register_platform_inputs(app);
  remote::spaces::register_platform_inputs(app);
  audio::devices::register_platform_inputs(app);
  audio::playback::register_platform_inputs(app);
  tts::speak::register_platform_inputs(app);
  keystroke::register_platform_inputs(app);
  screenshot::capture::register_platform_inputs(app);
  dictation_gesture::macos::register_platform_inputs(app);
  gesture::macos::register_platform_inputs(app);
  // Links the system hands to a second launch arrive here.
  fw::transport::register_platform_input(app, "deep-link", [](const fw::AppHandle& app, const Json& args) -> Result<Json> {
    std::vector<std::string> urls;
    if (args.is_object() && args.contains("urls") && args["urls"].is_array())
      for (auto& u : args["urls"])
        if (u.is_string()) urls.push_back(u.get<std::string>());
    return Json(fw::plugins::deliver_urls(app, std::move(urls)));
  });
}

Result<void> setup_step(const fw::AppHandle& app) {
  // Half-written files of an ended process go before anything writes again.
  sweep_store_partials(app);
  // 1. No page may put an element into full screen.
  for (auto& label : app.window_labels()) window_effects::disable_element_fullscreen(app, label);
  // 2-3. Process-wide cells that need the application.
  net_state::APP_HANDLE.set(app);
  remote::host_app::APP.set(app);
  // The recordings' re-transcription; a slot left empty stops the start-up
  // here.
  commands::install_speech_seams(app);
  // What a saved settings document sets off above the settings.
  commands::install_settings_hooks(app);
  // The overlay's hide cancels a running dictation.
  commands::install_dictation_hooks(app);
  // The engines' resident models, for the memory report, unloads and sweeper.
  commands::register_resident_models(app);
  if (auto r = service_slots::require_filled(app); !r) return r;
  // Speech playback's stream thread is joined when the run ends.
  audio::playback::end_with_run(app);
  // 4-6. Background services.
  model_memory::spawn_idle_sweeper(app);
  board::mcp::server::init(app);
  remote::host_app::spawn_startup(app);
  // 7. Sign-in links.
  app.listen("deep-link://new-url", [app](const Json& payload) { auth::handle_deep_links(app, payload); });
  // 8-10. Prompt-store migrations and the sweep of half-written files.
  run_housekeeping(app);
  // 11. Leftovers of interrupted model downloads. This runs to completion
  // before the loop takes any command, so it can never delete a download the
  // user starts right after launch.
  if (auto dir = app.app_data_dir()) {
    auto models = *dir / "models";
    auto done = app.runtime().spawn_blocking([models] { downloader::cleanup_partials(models); });
    app.block_on(done.receiver());
  }
  // 14. The tray icon.
  if (auto r = install_tray(app); !r) return r;
  // 15-17. Windows of the desktop.
  window::tray_popover::tray_popover_setup(app);
  if (auto r = window::main_window::install(app); !r) return r;
  if (auto r = window::overlay::ensure_overlay_window_setup(app); !r)
    util::logf("overlay", "setup failed: {}", r.error());
  // 18. Global shortcuts.
  // A refused shortcut does not stop the start-up: install logs each refusal
  // and still registers the others.
  (void)hotkeys::install(app);
  // 19. Trackpad gesture and dictation-key tap.
  if (auto r = install_taps(app); !r) return r;
  // 20-21. Last two tasks.
  spawn_indicator_click_through(app);
  spawn_overlay_startup(app);
  // The local IPC transport: pages, tests and korvale-ipc reach the core
  // through it. Started last, so no command runs before the work above is done.
  register_platform_inputs(app);
  if (auto t = fw::transport::start(app); !t) util::logf("ipc", "transport not started: {}", t.error());
  util::logf("", "{} {} ready (headless)", app.config().product_name, app.config().version);
  // 12-13. Catalogue refresh and speech-model preload: background work that
  // nothing above waits for, started once the program answers. Both load
  // large libraries (libcurl and its dozens, a speech engine), and while the
  // loader maps them it holds the lock every new thread needs, so started
  // earlier they held up the threads the steps above start.
  model_catalog::spawn_refresh(app);
  whisper::models::spawn_preload_stt_model(app);
  return {};
}

}  // namespace korvale_lib
