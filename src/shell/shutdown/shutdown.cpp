#include "shell/shutdown/shutdown.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "framework/paths.hpp"
#include "framework/process.hpp"
#include "framework/transport.hpp"
#include "modules/board/flush.hpp"
#include "modules/dictation/trackpad/click_gesture.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/remote/peer/screen_window.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/tts/types.hpp"
#include "modules/speech/whisper/types.hpp"
#include "modules/ui/window/placement.hpp"
#include "modules/ui/window/tray_popover.hpp"
#include "util/log.hpp"

namespace korvale::shutdown {

namespace fs = std::filesystem;

fs::path relaunch_target(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
    return bundle;
  return executable;
}

namespace {

template <class T, class F>
void with_state(const fw::AppHandle& app, F&& f) {
  if (auto s = app.state<T>()) f(s->get());
}

void stop_screen_recording(const fw::AppHandle& app) {
  std::optional<pid_t> pid;
  with_state<screen_capture::ScreenCaptureState>(app, [&](auto& s) { pid = s.current_pid(); });
  if (!pid) return;
  // A paused recording is stopped (SIGSTOP) and would not act on the interrupt.
  (void)fw::process::run({"/bin/kill", "-CONT", std::to_string(*pid)});
  (void)fw::process::run({"/bin/kill", "-INT", std::to_string(*pid)});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void release_virtual_screens(const fw::AppHandle& app) {
  const auto list = remote::virtual_display::screens_of(app);
  std::vector<remote::virtual_display::Screen> gone;
  {
    std::lock_guard lock(list->mu);
    gone.swap(list->items);
  }
  if (!gone.empty()) util::log_raw(fmt::format("remote/virtual: removing {} screen(s)", gone.size()));
}

void relaunch() {
  auto exe = fw::paths::executable_path();
  if (!exe) return;
  auto target = relaunch_target(*exe);
  (void)fw::process::spawn_detached({"/bin/sh", "-c", RELAUNCH_SCRIPT, target.string(), std::to_string(::getpid())});
}

}  // namespace

ExitFlags& flags(const fw::AppHandle& app) { return app.state_or_default<ExitFlags>(); }

void run_steps(const fw::AppHandle& app) {
  // A settings write in flight finishes first; none starts afterwards.
  settings::io::close_writer(app);
  stop_screen_recording(app);
  remote::screen_window::close_all(app);
  release_virtual_screens(app);
  with_state<whisper::types::WhisperState>(app, [](auto& s) { s.unload(); });
  with_state<parakeet::state::ParakeetState>(app, [](auto& s) { s.unload(); });
  with_state<tts::types::TtsState>(app, [](auto& s) { s.unload(); });
  with_state<local_llm::download::LocalLlmState>(app, [](auto& s) { s.unload(); });
  gesture::macos::set_enabled(app, false);
  window::tray_popover::remove_monitor_at_exit(app);
  if (flags(app).restart_requested.load()) relaunch();
}

void finish(const fw::AppHandle& app) {
  run_steps(app);
  fw::transport::stop_all(app);
  app.end_process();
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent& ev) {
  switch (ev.kind) {
    case fw::RunEvent::ExitRequested: {
      if (ev.code && *ev.code == fw::RESTART_EXIT_CODE) flags(app).restart_requested.store(true);
      if (flags(app).flushed_on_exit.exchange(true)) {
        finish(app);  // does not return
      }
      ev.prevent_exit();
      app.runtime().spawn_detached([weak = app.downgrade()] {
        board::flush::flush_open_boards(weak);
        if (auto app = weak.upgrade()) app->request_exit(0);
      });
      break;
    }
    case fw::RunEvent::Reopen: {
      auto main = app.window("main");
      if (!main) return;
      (void)window::placement::ensure_window_on_active_display(*main);
      (void)main->show();
      (void)main->set_focus();
      break;
    }
    default:
      break;
  }
}

void app_quit(const fw::AppHandle& app) { app.request_exit(0); }


}  // namespace korvale::shutdown
