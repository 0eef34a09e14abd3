#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/lifetime.hpp"
#include "framework/runtime.hpp"
#include "framework/sync.hpp"
#include "support/eventually.hpp"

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

// Two callers shutting the runtime down at once (a drain and an owner going)
// each return only once every thread of it has been joined: the tasks that
// were running have ended and no thread of its pools is left.
TEST(Runtime, ConcurrentShutdownsEachReturnOnceEveryThreadIsJoined) {
  for (int round = 0; round < 3; ++round) {
    fw::Runtime rt({.workers = 1, .blocking_threads = 1});
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    auto busy = [&] {
      started.fetch_add(1);
      std::this_thread::sleep_for(150ms);
      ended.fetch_add(1);
    };
    rt.spawn_detached(busy);
    rt.spawn_blocking_detached(busy);
    rt.run_after(1h, [] {});  // the timer queue's thread runs too
    ASSERT_TRUE(testsupport::eventually([&] { return started.load() == 2; }));
    std::atomic<int> wrong{0};
    auto caller = [&] {
      rt.shutdown();
      if (ended.load() != 2 || rt.worker_threads() != 0 || rt.blocking_threads() != 0) wrong.fetch_add(1);
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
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

namespace {
// Waits until `n` parties have arrived or `limit` passes; true when all came.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : left_(n) {}
  bool arrive_and_wait(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mu_);
    if (--left_ <= 0) cv_.notify_all();
    return cv_.wait_for(lock, limit, [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// A managed state that reports its destruction.
struct Tracker {
  std::function<void()> on_destroy;
  ~Tracker() {
    if (on_destroy) on_destroy();
  }
};
}  // namespace

TEST(Runtime, QueuedTasksNeverWaitForABusyWorker) {
  // One base worker; task i waits for task i+1, so all sixteen must run at once.
  fw::Runtime rt({.workers = 1, .blocking_threads = 1});
  std::vector<fw::OneShotSender<int>> senders;
  std::vector<fw::OneShotReceiver<int>> receivers;
  for (int i = 0; i < 17; ++i) {
    auto [tx, rx] = fw::oneshot<int>();
    senders.push_back(tx);
    receivers.push_back(rx);
  }
  std::vector<fw::JoinHandle<bool>> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(rt.spawn([i, &senders, &receivers] {
      if (i < 15 && !receivers[i + 1].recv_for(5s)) return false;
      senders[i].send(i);
      return true;
    }));
  }
  for (auto& t : tasks) EXPECT_EQ(t.join_for(10s), std::optional<bool>(true));
  // Two tasks posted together to one idle worker both start (neither waits
  // for the other to finish).
  fw::Runtime single({.workers = 1, .blocking_threads = 1});
  auto idle = single.spawn([] { return 0; });
  idle.join();
  Rendezvous both(2);
  auto a = single.spawn([&] { return both.arrive_and_wait(); });
  auto b = single.spawn([&] { return both.arrive_and_wait(); });
  EXPECT_EQ(a.join(), std::optional<bool>(true));
  EXPECT_EQ(b.join(), std::optional<bool>(true));
}

// A task that throws ends alone: its handle closes unanswered, and the same
// thread (the pool's only one) takes the next task; a timer's closure too.
TEST(Runtime, ATaskThatThrowsEndsAloneAndTheNextTaskRuns) {
  fw::Runtime rt({.workers = 1, .blocking_threads = 1, .max_threads = 1});
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking pool" : "worker pool");
    auto thrower = [] { return std::stoi("not a number"); };
    auto thrown = blocking ? rt.spawn_blocking(thrower) : rt.spawn(thrower);
    EXPECT_FALSE(thrown.join_for(10s).has_value());
    auto next = [] { return std::this_thread::get_id(); };
    auto a = blocking ? rt.spawn_blocking(next) : rt.spawn(next);
    auto b = blocking ? rt.spawn_blocking(next) : rt.spawn(next);
    auto first = a.join_for(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(b.join_for(10s), first);
  }
  rt.run_after(1ms, [] { throw 42; });
  auto [tx, rx] = fw::oneshot<int>();
  rt.run_after(20ms, [tx] { tx.send(7); });
  EXPECT_EQ(rx.recv_for(10s), 7);
}

TEST(Runtime, ThePoolStopsAtItsCeilingAndQueuedTasksRunOnceAThreadIsFree) {
  fw::Runtime rt({.workers = 1, .blocking_threads = 1, .max_threads = 2});
  fw::Notify gate;
  auto opened = gate.subscribe();
  std::atomic<int> done{0};
  std::vector<fw::JoinHandle<std::monostate>> tasks;
  for (int i = 0; i < 5; ++i)
    tasks.push_back(rt.spawn([&, w = opened]() mutable {
      w.wait_for(5s);
      done.fetch_add(1);
    }));
  // Two threads take a task each and block in it; the other three wait in the queue.
  EXPECT_TRUE(testsupport::eventually([&] { return rt.worker_threads() == 2 && rt.queued_tasks() == 3; }));
  EXPECT_EQ(rt.worker_threads(), 2u);
  EXPECT_EQ(rt.queued_tasks(), 3u);
  gate.notify_waiters();
  for (auto& t : tasks) EXPECT_TRUE(t.join_for(10s).has_value());
  EXPECT_EQ(done.load(), 5);
}

TEST(Runtime, TheLastAppGoingDrainsTasksHoldingHandlesOnItsOwnThread) {
  // Every async command captures a handle. When the App goes first, its drain
  // stops and joins the tasks while it still holds the app, so the app (its
  // runtime included) is torn down on the dropping thread, never on a worker.
  std::mutex mu;
  std::vector<std::thread::id> destroyed_on;
  const int rounds = 20;
  for (int i = 0; i < rounds; ++i) {
    fw::Builder b;
    b.runtime_options({.workers = 2, .blocking_threads = 1});
    b.manage<Tracker>([&] {
      auto t = std::make_shared<Tracker>();
      t->on_destroy = [&] {
        std::lock_guard lock(mu);
        destroyed_on.push_back(std::this_thread::get_id());
      };
      return t;
    });
    auto [started_tx, started_rx] = fw::oneshot<int>();
    auto [woken_tx, woken_rx] = fw::oneshot<bool>();
    {
      auto app = b.build({});
      ASSERT_TRUE(app.has_value());
      fw::AppHandle h = app->handle();
      // Other workers are busy too while the app goes.
      for (int k = 0; k < 4; ++k) h.runtime().spawn_detached([] { std::this_thread::sleep_for(1ms); });
      h.runtime().run_after(1ms, [] {});
      h.runtime().run_after(1h, [h] {});  // dropped by the drain, never run
      fw::Runtime& rt = h.runtime();
      rt.spawn_detached([h = std::move(h), started_tx, woken_tx, stop = fw::stop_token(app->handle())] {
        EXPECT_TRUE(h.state<Tracker>().has_value());
        started_tx.send(1);
        woken_tx.send(!fw::sleep_for(stop, 1h));
      });
      ASSERT_EQ(started_rx.recv_for(5s), std::optional<int>(1));
    }
    // Drained and gone by the end of the scope.
    EXPECT_EQ(woken_rx.try_recv(), std::optional<bool>(true));
    std::lock_guard lock(mu);
    ASSERT_EQ(destroyed_on.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(destroyed_on.back(), std::this_thread::get_id());
  }
}

TEST(Runtime, RunDrainsInOrderAndNothingRunsAfterwards) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    order.push_back(std::move(what));
  };
  std::optional<fw::AppHandle> kept;
  fw::Builder b;
  b.runtime_options({.workers = 2, .blocking_threads = 1});
  b.setup([&](const fw::AppHandle& app) -> Result<void> {
    kept = app;
    // A task and an owned thread that run until stop is requested; both hold
    // the application weakly.
    // Started before the exit (a task still queued when the run drains is dropped).
    auto [started_tx, started_rx] = fw::oneshot<int>();
    app.runtime().spawn_detached([&, started_tx, weak = app.downgrade(), stop = fw::stop_token(app)] {
      started_tx.send(1);
      (void)fw::sleep_for(stop, 1h);
      note(weak.upgrade() ? "task" : "task without app");
    });
    EXPECT_EQ(started_rx.recv_for(10s), std::optional<int>(1));
    EXPECT_TRUE(fw::own_thread(app, [&](std::stop_token stop) {
      (void)fw::sleep_for(stop, 1h);
      note("thread");
    }));
    app.on_run_end([&, stop = fw::stop_token(app)] { note(stop.stop_requested() ? "hook after stop" : "hook"); });
    app.request_exit(0);
    return {};
  });
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  app->run([&](const fw::AppHandle&, fw::RunEvent& ev) {
    if (ev.kind == fw::RunEvent::Exit) note("exit");
  });
  {
    // The thread is joined before the runtime drains; the task ends when
    // stop is requested, so it may come first.
    std::lock_guard lock(mu);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "exit");
    EXPECT_EQ(order[1], "hook");
    std::vector<std::string> rest(order.begin() + 2, order.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"task", "thread"}));
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(fw::stop_token(*kept).stop_requested());
  EXPECT_FALSE(kept->runtime().spawn([] { return 1; }).join().has_value());
  EXPECT_FALSE(kept->runtime().spawn_blocking([] { return 1; }).join().has_value());
  EXPECT_FALSE(fw::own_thread(*kept, [](std::stop_token) {}));
}

TEST(Runtime, AnAppThatNeverRanStopsAndJoinsItsThreadsWhenItGoes) {
  auto [tx, rx] = fw::oneshot<bool>();
  {
    auto app = fw::Builder().build({});
    ASSERT_TRUE(app.has_value());
    ASSERT_TRUE(fw::own_thread(app->handle(), [tx = tx](std::stop_token stop) {
      tx.send(!fw::sleep_for(stop, 1h));  // true: woken by the stop
    }));
  }
  // Joined by then: the answer is there at once.
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(rx.try_recv(), std::optional<bool>(true));
}

TEST(Sync, SleepForEndsEarlyOnlyWhenStopIsRequested) {
  std::stop_source stop;
  EXPECT_TRUE(fw::sleep_for(stop.get_token(), 1ms));
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(fw::sleep_for(stop.get_token(), 1h));
  EXPECT_FALSE(fw::sleep_for(stop.get_token(), 1h));  // already stopped: at once
}

TEST(Sync, EveryWaitEndsAsSoonAsStopIsRequested) {
  // Each wait would otherwise block for an hour; each answers "nothing" on stop.
  auto [ctx, crx] = fw::channel<int>();
  auto [otx, orx] = fw::oneshot<int>();
  fw::Notify notify;
  const std::vector<std::pair<std::string, std::function<bool(std::stop_token)>>> waits = {
      {"channel recv", [&](std::stop_token s) { return !crx.recv(s).has_value(); }},
      {"channel recv_for", [&](std::stop_token s) { return !crx.recv_for(1h, s).has_value(); }},
      {"oneshot recv", [&](std::stop_token s) { return !orx.recv(s).has_value(); }},
      {"oneshot recv_for", [&](std::stop_token s) { return !orx.recv_for(1h, s).has_value(); }},
      {"notify wait", [&](std::stop_token s) { return !notify.subscribe().wait(s); }},
      {"notify wait_for", [&](std::stop_token s) { return !notify.subscribe().wait_for(1h, s); }},
      {"select", [&](std::stop_token s) { return !fw::select(s, crx, orx).has_value(); }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    auto [tx, rx] = fw::oneshot<bool>();
    std::jthread waiter([&wait, tx = tx](std::stop_token s) { tx.send(wait(s)); });
    waiter.request_stop();
    EXPECT_EQ(rx.recv_for(10s), std::optional<bool>(true));
  }
  // Values that are there already are still taken with a live token.
  std::stop_source live;
  ASSERT_TRUE(ctx.send(7));
  EXPECT_EQ(crx.recv(live.get_token()), std::optional<int>(7));
  otx.send(8);
  EXPECT_EQ(orx.recv_for(1h, live.get_token()), std::optional<int>(8));
}

TEST(Sync, SelectAnswersTheFirstReadyReceiver) {
  std::stop_source stop;
  auto [atx, arx] = fw::channel<int>();
  auto [btx, brx] = fw::oneshot<std::string>();
  auto [ctx, crx] = fw::channel<int>();
  // Ready already: the first ready one in argument order, nothing taken.
  ASSERT_TRUE(ctx.send(3));
  EXPECT_EQ(fw::select(stop.get_token(), arx, brx, crx), std::optional<size_t>(2));
  EXPECT_EQ(crx.try_recv(), std::optional<int>(3));
  // Woken by a send from another thread.
  std::jthread sender([btx = btx] { btx.send("b"); });
  EXPECT_EQ(fw::select(stop.get_token(), arx, brx, crx), std::optional<size_t>(1));
  EXPECT_EQ(brx.try_recv(), std::optional<std::string>("b"));
  sender.join();
  // A closed channel is ready too (its end is news), ahead of later ones.
  ASSERT_TRUE(ctx.send(4));
  atx.close();
  EXPECT_EQ(fw::select(stop.get_token(), arx, crx), std::optional<size_t>(0));
  EXPECT_TRUE(arx.closed());
  // Nothing was taken: still ready. With nothing ready, a stop ends it.
  EXPECT_EQ(fw::select(stop.get_token(), crx), std::optional<size_t>(0));
  (void)crx.try_recv();
  stop.request_stop();
  EXPECT_EQ(fw::select(stop.get_token(), crx), std::nullopt);
}

TEST(Runtime, RunningTasksAreNamedByWhereTheyWereSpawned) {
  fw::Runtime rt({.workers = 1, .blocking_threads = 1});
  fw::Notify gate;
  auto [started_tx, started_rx] = fw::oneshot<int>();
  auto waiter = gate.subscribe();
  const int line = __LINE__ + 1;
  rt.spawn_blocking_detached([&, w = waiter, tx = started_tx]() mutable {
    tx.send(1);
    w.wait_for(10s);
  });
  ASSERT_EQ(started_rx.recv_for(10s), std::optional<int>(1));
  const auto running = rt.running_tasks();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].rfind("tests/framework/runtime_test.cpp:" + std::to_string(line) + " (", 0), 0u) << running[0];
  gate.notify_waiters();
  rt.shutdown();
  EXPECT_TRUE(rt.running_tasks().empty());
}
