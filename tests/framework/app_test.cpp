#include <gtest/gtest.h>

#include <thread>

#include "framework/app.hpp"
#include "framework/lifetime.hpp"
#include "lib/run.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "support/temp_home.hpp"

using namespace korvale;

namespace {
struct Counter {
  int n = 0;
};
struct NeverManaged {};

fw::Context korvale_context() {
  fw::Context c;
  c.config = fw::korvale_config();
  return c;
}
}  // namespace

TEST(App, ManagingATypeTwiceStopsTheBuildWithAClearError) {
  fw::Builder b;
  b.manage<Counter>().manage<Counter>();
  auto app = b.build({});
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "state for type '(anonymous namespace)::Counter' is already being managed");
}

TEST(App, StatesAreOneInstancePerTypeAndAnUnmanagedTypeIsAnError) {
  fw::Builder b;
  b.manage<Counter>();
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  auto h = app->handle();
  h.state<Counter>()->get().n = 5;
  EXPECT_EQ(h.state<Counter>()->get().n, 5);
  auto missing = h.state<NeverManaged>();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "state not managed: (anonymous namespace)::NeverManaged");
}

TEST(App, TheProgramRegistersEveryManagedStateOnce) {
  auto app = korvale_lib::make_builder().build(korvale_context());
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_TRUE(app->handle().state<audio::recording::AudioState>().has_value());
  EXPECT_TRUE(app->handle().state<region_picker::RegionPickerState>().has_value());
}

TEST(App, EventsReachWindowsAndListenersInEmitOrder) {
  fw::Builder b;
  std::vector<fw::EmittedEvent> seen;
  std::vector<std::string> heard;
  b.setup([&](const fw::AppHandle& app) -> Result<void> {
    app.events().add_sink([&](const fw::EmittedEvent& e) { seen.push_back(e); });
    auto id = app.listen("a://x", [&](const Json& p) { heard.push_back("x" + p.dump()); });
    app.listen("a://y", [&](const Json& p) { heard.push_back("y" + p.dump()); });
    app.emit("a://x", 1);
    app.emit("a://y", 2);
    app.emit_to("dictation-overlay", "a://x", 3);
    app.emit_to("no-such-window", "a://x", 4);
    app.unlisten(id);
    app.emit("a://x", 5);
    app.request_exit(0);
    return {};
  });
  auto app = b.build(korvale_context());
  ASSERT_TRUE(app.has_value());
  app->run();

  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].name, "a://x");
  EXPECT_EQ(seen[0].recipients.size(), 9u);  // every configured window
  EXPECT_EQ(seen[1].payload, 2);
  EXPECT_EQ(seen[2].recipients, std::vector<std::string>{"dictation-overlay"});
  EXPECT_TRUE(seen[3].recipients.empty());
  EXPECT_EQ(seen[4].payload, 5);
  // Native listeners hear broadcasts only, in order, and nothing after unlisten.
  EXPECT_EQ(heard, (std::vector<std::string>{"x1", "y2"}));
}

TEST(App, ExitRequestsCanBePreventedAndCarryTheirCode) {
  fw::Builder b;
  std::vector<std::optional<int32_t>> codes;
  b.setup([](const fw::AppHandle& app) -> Result<void> {
    app.request_exit(3);
    app.request_exit(fw::RESTART_EXIT_CODE);
    return {};
  });
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  int code = app->run([&](const fw::AppHandle&, fw::RunEvent& ev) {
    if (ev.kind != fw::RunEvent::ExitRequested) return;
    codes.push_back(ev.code);
    if (codes.size() == 1) ev.prevent_exit();
  });
  EXPECT_EQ(code, fw::RESTART_EXIT_CODE);
  EXPECT_EQ(codes, (std::vector<std::optional<int32_t>>{3, fw::RESTART_EXIT_CODE}));
}

TEST(App, UnclaimedCommandsAreNotFound) {
  fw::Builder b;
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  auto [tx, rx] = fw::oneshot<fw::InvokeResponse>();
  app->handle().invoke(fw::Invocation{"no_such", Json::object(), "main", fw::Origin::Local, tx});
  auto r = rx.recv();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<fw::InvokeError>(*r));
  EXPECT_EQ(std::get<fw::InvokeError>(*r).message, "Command no_such not found");
}

TEST(App, PlacesFollowTheXdgFolders) {
  testsupport::TempHome home;
  auto app = fw::Builder().build(korvale_context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->handle().app_data_dir().value(), home.root() / "data" / "app.korvale.desktop");
  EXPECT_EQ(app->handle().document_dir().value(), home.root() / "Documents");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app->handle().app_data_dir().value(), home.root() / ".local/share/app.korvale.desktop");
}

// A worker waiting on the main thread, or on a result through `block_on`,
// ends when the application stops; a closure that had not started by then
// never runs (it may refer to the caller's frame).
TEST(App, WaitsOnTheMainThreadEndWhenTheAppStops) {
  auto app = fw::Builder().build({});
  ASSERT_TRUE(app.has_value());
  const fw::AppHandle h = app->handle();
  // Nothing runs the main loop here, so only the stop can end these waits.
  bool ran = false;
  Result<void> called;
  std::optional<int> got = 7;
  auto [tx, rx] = fw::oneshot<int>();
  std::thread caller([&] { called = h.call_on_main([&ran] { ran = true; }); });
  std::thread blocked([&, rx = rx] { got = h.block_on(rx); });
  // Whether the stop comes before or after a wait began, the answer is the
  // same: the stopped token ends `recv` at once.
  h.state_or_default<fw::Lifetime>().request_stop();
  caller.join();
  blocked.join();
  ASSERT_FALSE(called.has_value());
  EXPECT_EQ(called.error(), "run_on_main_thread: the application is stopping");
  EXPECT_EQ(got, std::nullopt);
  // The queued closure is skipped when the loop runs its queue later (the
  // marker comes after it).
  bool marker = false;
  ASSERT_TRUE(h.main_loop().post([&marker] { marker = true; }));
  h.main_loop().drain_until([&marker] { return marker; });
  EXPECT_FALSE(ran);
  tx.send(1);
}
