// The stop-aware queues the session's threads wait on: a wait over several
// queues wakes for whichever gets an item or closes, for stop, or at its
// deadline, and never misses an item sent before it began.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "modules/remote/stop_queue.hpp"

using namespace korvale::remote;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Pair {
  std::shared_ptr<stop_queue::Bell> bell = std::make_shared<stop_queue::Bell>();
  std::pair<stop_queue::Sender<int>, stop_queue::Receiver<int>> a = stop_queue::make<int>(bell);
  std::pair<stop_queue::Sender<std::string>, stop_queue::Receiver<std::string>> b =
      stop_queue::make<std::string>(bell);
};

}  // namespace

TEST(StopQueue, AWaitOverTwoQueuesWakesForEitherForStopAndAtItsDeadline) {
  struct Row {
    const char* what;
    std::function<void(Pair&, std::stop_source&)> act;  // run from another thread
    bool woken;                                           // what wait_any answers
  };
  const Row rows[] = {
      {"an item on the first", [](Pair& p, std::stop_source&) { p.a.first.send(1); }, true},
      {"an item on the second", [](Pair& p, std::stop_source&) { p.b.first.send("x"); }, true},
      {"the second closed", [](Pair& p, std::stop_source&) { p.b.first.close(); }, true},
      {"stop", [](Pair&, std::stop_source& s) { s.request_stop(); }, false},
  };
  for (const auto& row : rows) {
    Pair p;
    std::stop_source stop;
    const auto started = Clock::now();
    std::jthread actor([&] {
      std::this_thread::sleep_for(20ms);
      row.act(p, stop);
    });
    // The deadline is far away: only the act can end the wait early.
    EXPECT_EQ(stop_queue::wait_any(stop.get_token(), Clock::now() + 60s, p.a.second, p.b.second), row.woken)
        << row.what;
    EXPECT_LT(Clock::now() - started, 30s) << row.what;
  }

  Pair p;
  const auto started = Clock::now();
  EXPECT_FALSE(stop_queue::wait_any(std::stop_token(), started + 50ms, p.a.second, p.b.second));
  EXPECT_GE(Clock::now() - started, 50ms);

  // An item sent before the wait began is seen at once.
  p.b.first.send("early");
  EXPECT_TRUE(stop_queue::wait_any(std::stop_token(), Clock::time_point::max(), p.a.second, p.b.second));
  EXPECT_EQ(p.b.second.try_recv(), "early");
}

TEST(StopQueue, AClosedQueueDrainsThenEndsAndStopEndsAReceive) {
  auto [tx, rx] = stop_queue::make<int>();
  tx.send(1);
  tx.send(2);
  tx.close();
  EXPECT_FALSE(tx.send(3));
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv(std::stop_token()), 1);
  EXPECT_EQ(rx.recv(std::stop_token()), 2);
  EXPECT_EQ(rx.recv(std::stop_token()), std::nullopt);
  EXPECT_TRUE(rx.closed());

  // Every sender gone closes the queue too.
  auto [tx2, rx2] = stop_queue::make<int>();
  { auto gone = std::move(tx2); }
  EXPECT_TRUE(rx2.closed());

  auto [tx3, rx3] = stop_queue::make<int>();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx3.recv(stop.get_token()), std::nullopt);
  EXPECT_TRUE(tx3.send(4));  // stop ends the wait, not the queue
  EXPECT_EQ(rx3.try_recv(), 4);
}

TEST(StopQueue, StopClosesAChannelSoItsBlockedReaderWakes) {
  auto [tx, rx] = korvale::fw::channel<int>();
  std::stop_source stop;
  std::jthread reader([rx = rx] {
    while (rx.recv()) {
    }
  });
  auto closer = stop_queue::close_on_stop(stop.get_token(), tx);
  EXPECT_TRUE(tx.send(1));
  stop.request_stop();
  reader.join();  // would hang if stop left the reader waiting
  EXPECT_FALSE(tx.send(2));
}
