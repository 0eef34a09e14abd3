#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "framework/app.hpp"
#include "modules/board/flush.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "platform/display_registry.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"
#include "shell/shutdown/shutdown.hpp"

using namespace korvale;

namespace {

fw::Context windows_context() {
  fw::Context c;
  c.config = fw::korvale_config();
  return c;
}

// Runs an app with the real run-event handler; `setup` drives it. Ends the
// process with the status the run returns once it has drained, so call it
// inside EXPECT_EXIT.
[[noreturn]] void run_exiting_app(std::function<void(const fw::AppHandle&)> setup) {
  fw::Builder b;
  b.manage<screen_capture::ScreenCaptureState>();
  b.setup([setup](const fw::AppHandle& app) -> Result<void> {
    setup(app);
    return {};
  });
  auto app = b.build(windows_context());
  if (!app) std::_Exit(3);
  std::_Exit(app->run(shutdown::on_run_event));
}

}  // namespace

TEST(Exit, FirstRequestFlushesBoardsThenTheProcessEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_exiting_app([](const fw::AppHandle& app) {
                app.listen("board://flush", [](const Json& payload) {
                  std::fprintf(stderr, "flush asked payload=%s\n", payload.dump().c_str());
                  board::flush::board_flush_done();
                });
                shutdown::app_quit(app);
              }),
              ::testing::ExitedWithCode(0), "flush asked payload=null");
}

TEST(Exit, WithoutAnAnswerTheFlushWaitEndsAndTheProcessStillExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_exiting_app([](const fw::AppHandle& app) { app.request_exit(17); }), ::testing::ExitedWithCode(0),
              "");
}

TEST(Exit, ASecondRequestDuringTheFlushShutsDownAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_exiting_app([](const fw::AppHandle& app) {
                // Nobody answers the flush; the second request must not wait for
                // it, and the process ends with status 0 whatever code it carries.
                app.listen("board://flush", [app](const Json&) { app.request_exit(9); });
                app.request_exit(0);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(Exit, TheFirstRequestIsPreventedAndMarksRestart) {
  fw::Builder b;
  b.setup([](const fw::AppHandle&) -> Result<void> { return {}; });
  auto app = b.build(windows_context());
  ASSERT_TRUE(app.has_value());
  // Drive the handler directly: the first request is prevented.
  fw::RunEvent ev{fw::RunEvent::ExitRequested, fw::RESTART_EXIT_CODE};
  auto waiter = board::flush::FLUSHED().subscribe();
  shutdown::on_run_event(app->handle(), ev);
  EXPECT_TRUE(ev.prevented);
  EXPECT_TRUE(shutdown::flags(app->handle()).flushed_on_exit.load());
  EXPECT_TRUE(shutdown::flags(app->handle()).restart_requested.load());
  board::flush::board_flush_done();
  EXPECT_TRUE(waiter.notified());
  // An exit code just below the restart code is not a restart (a fresh app:
  // the flags are each app's own).
  auto other_app = fw::Builder().build(windows_context());
  ASSERT_TRUE(other_app.has_value());
  fw::RunEvent other{fw::RunEvent::ExitRequested, fw::RESTART_EXIT_CODE - 1};
  shutdown::on_run_event(other_app->handle(), other);
  EXPECT_TRUE(other.prevented);
  EXPECT_FALSE(shutdown::flags(other_app->handle()).restart_requested.load());
}

TEST(Shutdown, RelaunchTargetIsTheBundleOnlyForAnExactBundleLayout) {
  struct Case {
    const char* exe;
    const char* target;
  } cases[] = {
      {"/Applications/Korvale.app/Contents/MacOS/korvale", "/Applications/Korvale.app"},
      {"/Applications/Korvale.app/Contents/macos/korvale", "/Applications/Korvale.app/Contents/macos/korvale"},
      {"/opt/Korvale.App/Contents/MacOS/korvale", "/opt/Korvale.App/Contents/MacOS/korvale"},
      {"/usr/bin/korvale", "/usr/bin/korvale"},
  };
  for (auto& c : cases) EXPECT_EQ(shutdown::relaunch_target(c.exe), c.target) << c.exe;
}

TEST(Shutdown, APausedRecordingIsContinuedThenInterruptedAndVirtualScreensReleased) {
  auto spawned = platform::screen_recorder::Child::spawn({"sleep", "30"});
  ASSERT_TRUE(spawned);
  const pid_t child = *(*spawned)->id();
  ::kill(child, SIGSTOP);  // a paused recording

  fw::Builder b;
  b.manage<screen_capture::ScreenCaptureState>();
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  auto& state = app->handle().state<screen_capture::ScreenCaptureState>()->get();
  state.slot = screen_capture::Slot{std::move(*spawned), "source.mp4", std::chrono::steady_clock::now(), true};

  std::atomic<int> released{0};
  {
    auto list = remote::virtual_display::screens_of(app->handle());
    std::lock_guard lock(list->mu);
    for (uint32_t i = 0; i < 3; ++i) {
      auto made = platform::displays::create_virtual_display({});
      ASSERT_TRUE(made);
      std::shared_ptr<platform::displays::VirtualDisplay> display(made.release(), [&](platform::displays::VirtualDisplay* d) {
        delete d;
        released++;
      });
      list->items.push_back({display, 1920, 1080, i + 1, remote::virtual_display::Preset::FullHd});
    }
  }
  ::testing::internal::CaptureStderr();
  shutdown::run_steps(app->handle());
  std::string err = ::testing::internal::GetCapturedStderr();

  auto status = state.slot->child->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->signal, SIGINT);
  EXPECT_EQ(released.load(), 3);
  EXPECT_NE(err.find("remote/virtual: removing 3 screen(s)"), std::string::npos) << err;
}

TEST(Reopen, BringsTheMainWindowForwardAndIgnoresAMissingOne) {
  fw::Builder b;
  bool visible = false, focused = false;
  b.setup([&](const fw::AppHandle& app) -> Result<void> {
    auto main = app.window("main");
    (void)main->hide();
    fw::RunEvent ev{fw::RunEvent::Reopen, std::nullopt};
    shutdown::on_run_event(app, ev);
    visible = main->is_visible();
    focused = main->is_focused().value_or(false);
    app.request_exit(0);
    return {};
  });
  auto app = b.build(windows_context());
  ASSERT_TRUE(app.has_value());
  app->run();
  EXPECT_TRUE(visible);
  EXPECT_TRUE(focused);

  // Without a main window nothing happens.
  auto bare = fw::Builder().build({});
  ASSERT_TRUE(bare.has_value());
  fw::RunEvent ev{fw::RunEvent::Reopen, std::nullopt};
  shutdown::on_run_event(bare->handle(), ev);
  EXPECT_FALSE(ev.prevented);
}
