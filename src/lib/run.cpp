#include "lib/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <system_error>
#include <thread>

#include "framework/plugins/plugins.hpp"
#include "lib/commands/speech_seams.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "lib/single_instance.hpp"
#include "modules/audio/playback.hpp"
#include "modules/audio/recording.hpp"
#include "modules/auth/pairing.hpp"
#include "modules/auth/session.hpp"
#include "modules/local_llm/download.hpp"
#include "modules/model_catalog/model_catalog.hpp"
#include "modules/nemotron/state.hpp"
#include "modules/nemotron_stream/stream.hpp"
#include "modules/parakeet/state.hpp"
#include "modules/region_picker/region_picker.hpp"
#include "modules/screen_capture/screen_capture.hpp"
#include "modules/shutdown/shutdown.hpp"
#include "modules/tts/types.hpp"
#include "modules/whisper/types.hpp"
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
      .manage<auth::SessionState>()
      .manage<recordings::commands::Services>([] {
        return std::make_shared<recordings::commands::Services>(commands::recordings_services());
      });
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
// in every thread (they inherit the main thread's mask) and taken here with
// sigwait. The thread holds the application weakly.
void start_signal_thread(fw::WeakAppHandle weak) {
  try {
    std::thread([weak] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      sigaddset(&set, SIGHUP);
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (auto app = weak.upgrade()) app->request_exit(0);
      }
    }).detach();
  } catch (const std::system_error& e) {
    util::logf("", "cannot watch for signals: {}", e.what());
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
  start_signal_thread(app->handle().downgrade());
  return app->run(on_run_event);
}

}  // namespace korvale_lib
