#include "lib/run.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <exception>
#include <system_error>
#include <thread>

#include "framework/lifetime.hpp"
#include "framework/plugins/plugins.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "lib/single_instance.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/account/auth/pairing.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"
#include "shell/shutdown/shutdown.hpp"
#include "modules/tts/types.hpp"
#include "modules/speech/whisper/types.hpp"
#include "util/log.hpp"

namespace korvale_lib {

using namespace korvale;

fw::Builder make_builder() {
  fw::Builder b;
  b.plugin(std::make_unique<fw::plugins::StorePlugin>())
      .plugin(std::make_unique<fw::plugins::GlobalShortcutPlugin>())
      .plugin(std::make_unique<fw::plugins::AutostartPlugin>())
      .plugin(std::make_unique<fw::plugins::DeepLinkPlugin>())
      .plugin(std::make_unique<fw::plugins::UpdaterPlugin>())
      .plugin(std::make_unique<fw::plugins::ProcessPlugin>())
      .plugin(std::make_unique<fw::plugins::DialogPlugin>());
  b.manage<auth::PairingState>()
      .manage<audio::recording::AudioState>()
      .manage<whisper::types::WhisperState>()
      .manage<local_llm::download::LocalLlmState>()
      .manage<model_catalog::ModelCatalogState>()
      .manage<parakeet::state::ParakeetState>()
      .manage<nemotron::state::NemotronState>()
      .manage<nemotron::stream::NemotronStreamState>()
      .manage<tts::types::TtsState>()
      .manage<audio::playback::PlaybackState>()
      .manage<screen_capture::ScreenCaptureState>()
      .manage<region_picker::RegionPickerState>()
      .manage<auth::SessionState>();
  b.invoke_handler(invoke_handler()).invoke_router(dispatch::router());
  b.setup(setup_step);
  return b;
}

namespace {

struct ContextJob {
  fw::Context context;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context.config = fw::korvale_config();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

fw::Context build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fw::panic("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "korvale-context");
  pthread_join(thread, nullptr);
  if (job.panicked) {
    util::log_raw("[korvale] the generated context panicked during its creation");
    fw::panic("");
  }
  return std::move(job.context);
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent& ev) { shutdown::on_run_event(app, ev); }

namespace {
// Turns SIGINT, SIGTERM and SIGHUP into exit requests. The signals are blocked
// in every thread (they inherit the main thread's mask) and read here from a
// signalfd, on a thread the application owns: the drain at exit wakes it
// through an eventfd. The thread holds the application weakly.
void start_signal_thread(const fw::AppHandle& app) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  auto started = fw::own_thread(app, [weak = app.downgrade(), signals, wake](std::stop_token stop) {
    {
      std::stop_callback on_stop(stop, [wake] {
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
      });
      for (;;) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents) break;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        if (auto live = weak.upgrade()) live->request_exit(0);
      }
    }
    // Closed only once the stop callback is gone: it waits for a callback
    // running on another thread, and none runs after it, so no write can
    // reach the number of a descriptor closed (or already reused) here.
    ::close(signals);
    ::close(wake);
  });
  if (signals < 0 || wake < 0 || !started) {
    util::logf("", "cannot watch for signals: {}", started ? std::strerror(errno) : started.error());
    if (!started) {
      if (signals >= 0) ::close(signals);
      if (wake >= 0) ::close(wake);
    }
  }
}
}  // namespace

int run(int argc, char** argv) {
  // A closed pipe (stderr read by a parent that went away, a peer that hung
  // up) is an error on that write, never the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto launch = claim_or_hand_over(argc, argv);
  if (!launch) {
    util::logf("ipc", "cannot open the IPC socket: {}", launch.error());
    return 1;
  }
  if (*launch == Launch::HandedOver) return 0;

  auto builder = make_builder();
  fw::Context ctx = build_context();
  auto app = builder.build(std::move(ctx));
  if (!app) fw::panic("error while building Korvale: " + app.error());
  start_signal_thread(app->handle());
  return app->run(on_run_event);
}

}  // namespace korvale_lib
