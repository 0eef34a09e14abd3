#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/sync.hpp"

using namespace korvale;
using namespace std::chrono_literals;

namespace {

// Builds a bare app with a small worker pool and runs `body` as its setup hook
// on the main thread, then exits.
int run_app(size_t workers, std::function<void(const fw::AppHandle&)> body) {
  fw::Builder b;
  b.runtime_options({.workers = workers, .blocking_threads = 1});
  b.setup([body](const fw::AppHandle& app) -> Result<void> {
    body(app);
    app.request_exit(0);
    return {};
  });
  fw::Context ctx;
  auto app = b.build(std::move(ctx));
  EXPECT_TRUE(app.has_value());
  return app->run();
}

}  // namespace

TEST(Runtime, TasksCallingTheMainThreadWhileItWaitsDoNotDeadlock) {
  std::atomic<int> on_main{0};
  int code = run_app(2, [&](const fw::AppHandle& app) {
    ASSERT_TRUE(app.on_main_thread());
    std::vector<fw::JoinHandle<std::monostate>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(app.runtime().spawn([app, &on_main] {
        auto r = app.call_on_main([&] {
          EXPECT_TRUE(app.on_main_thread());
          on_main.fetch_add(1);
        });
        EXPECT_TRUE(r.has_value()) << r.error();
      }));
    }
    // The main thread now waits for a task that needs a worker of its own
    // while the eight tasks above hold theirs waiting for the main thread.
    auto last = app.runtime().spawn([&tasks] {
      for (auto& t : tasks) t.join();
      return 42;
    });
    auto v = app.block_on(last.receiver());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 42);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(on_main.load(), 8);
}

TEST(Runtime, CallOnMainRunsInlineOnTheMainThreadAndFailsOnceTheLoopIsGone) {
  std::optional<fw::AppHandle> kept;
  run_app(2, [&](const fw::AppHandle& app) {
    kept = app;
    auto r = app.call_on_main([] { return 7; });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 7);
  });
  // The loop has finished: a call from another thread is refused.
  Result<int> after = fail("unset");
  std::thread([&] { after = kept->call_on_main([] { return 1; }); }).join();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "run_on_main_thread: the event loop is not running");
}

TEST(Runtime, BlockingPoolAndTimersRun) {
  fw::Runtime rt({.workers = 1, .blocking_threads = 1});
  auto h = rt.spawn_blocking([] { return std::string("done"); });
  EXPECT_EQ(h.join().value(), "done");

  auto [tx, rx] = fw::oneshot<int>();
  rt.run_after(10ms, [tx] { tx.send(5); });
  EXPECT_EQ(rx.recv().value(), 5);

  std::atomic<bool> fired{false};
  auto t = rt.run_after(20ms, [&] { fired = true; });
  t.cancel();
  auto [tx2, rx2] = fw::oneshot<int>();
  rt.run_after(60ms, [tx2] { tx2.send(1); });
  rx2.recv();
  EXPECT_FALSE(fired.load());
}

TEST(Sync, OneShotClosesWhenTheSenderIsDroppedUnsent) {
  auto [tx, rx] = fw::oneshot<int>();
  { auto moved = std::move(tx); }
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_TRUE(rx.ready());
}

TEST(Sync, ChannelDeliversInOrderAndEndsWhenSendersAreGone) {
  auto [tx, rx] = fw::channel<int>();
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  producer.join();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv().value(), i);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Sync, NotifyWakesOnlyCurrentWaiters) {
  fw::Notify n;
  n.notify_waiters();  // nobody waits: lost
  auto late = n.subscribe();
  EXPECT_FALSE(late.wait_for(20ms));

  auto w = n.subscribe();
  std::thread t([n] { n.notify_waiters(); });
  EXPECT_TRUE(w.wait_for(5s));
  t.join();
}

TEST(Sync, CancelFlagCopiesShareOneFlag) {
  fw::CancelFlag a;
  auto b = a;
  EXPECT_FALSE(b.cancelled());
  a.cancel();
  EXPECT_TRUE(b.cancelled());
}
