// The socket server under load and abuse: many clients, clients that never
// read, listener churn, descriptor exhaustion, and its threads' lifetime.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "framework/builtin_commands.hpp"
#include "framework/transport.hpp"
#include "framework/transport_internal.hpp"
#include "ipc/running_app.hpp"
#include "support/eventually.hpp"
#include "support/process_threads.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tp = fw::transport;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 10;  // instrumented builds run the same checks on fewer calls
// AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer
// shadows it: resident size says nothing about leaks there.
constexpr bool kRssMeaningful = false;
#else
constexpr int kScale = 1;
constexpr bool kRssMeaningful = true;
#endif

size_t rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// A line client: blocking writes, reads with a deadline.
class Client {
 public:
  explicit Client(const fs::path& path) {
    auto fd = tp::connect(path);
    EXPECT_TRUE(fd.has_value()) << fd.error();
    fd_ = fd.value_or(-1);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(Client&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  bool write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The next message; null on close or after `limit`.
  Json next(std::chrono::milliseconds limit = 10000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        Json j = Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        return j;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Reads and drops everything until the server closes; false after `limit`.
  bool closed_by_server(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }
  int fd() const { return fd_; }
  // The next line as it came, without its line feed; empty on close or after `limit`.
  std::string next_raw(std::chrono::milliseconds limit = 10000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t scanned = 0;;) {
      if (auto nl = buf_.find('\n', scanned); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      scanned = buf_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

std::string call_line(const Json& id, const std::string& command, const Json& args) {
  return tp::to_line(Json{{"id", id}, {"command", command}, {"args", args}}) + "\n";
}

}  // namespace

TEST(TransportLimits, AsyncCallsSentInOneWriteRunTogether) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  Client c((*server)->path());
  // Three calls that each wait for the other two: they finish only if they
  // run at the same time.
  std::string batch;
  for (int i = 0; i < 3; ++i) batch += call_line(i, "rendezvous", Json::object());
  ASSERT_TRUE(c.write_all(batch));
  for (int i = 0; i < 3; ++i) {
    Json r = c.next();
    ASSERT_TRUE(r.is_object()) << i;
    EXPECT_EQ(r["ok"], true) << r.dump();
  }
  (*server)->stop();
}

TEST(TransportLimits, SixtyFourClientsLoseOrMismatchNoReply) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  const int clients = 64, calls = 2000 / kScale, window = 100;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client cl((*server)->path());
      for (int base = 0; base < calls; base += window) {
        std::string batch;
        int n = std::min(window, calls - base);
        for (int i = base; i < base + n; ++i)
          batch += call_line(fmt::format("{}-{}", c, i), i % 2 ? "async_echo" : "echo_args", Json{{"c", c}, {"i", i}});
        if (!cl.write_all(batch)) return;
        std::vector<bool> seen(static_cast<size_t>(n), false);
        for (int k = 0; k < n; ++k) {
          Json r = cl.next();
          if (!r.is_object() || !r.contains("ok")) return;
          auto i = r["ok"]["i"].get<int>();
          if (r["id"] != fmt::format("{}-{}", c, i) || r["ok"]["c"] != c || i < base || i >= base + n ||
              seen[static_cast<size_t>(i - base)])
            return;
          seen[static_cast<size_t>(i - base)] = true;
          good.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), clients * calls);
  auto stats = (*server)->stats();
  EXPECT_EQ(stats.io_threads, 2u);
  (*server)->stop();
}

TEST(TransportLimits, ClientsThatNeverReadAreCutOffWithinAMemoryCap) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  tp::Options opts;
  opts.outbox_pause = 64 * 1024;
  opts.outbox_limit = 1 << 20;
  opts.outbox_total_limit = 4 << 20;
  opts.stall_timeout = 1000ms;
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();

  const std::string payload(32 * 1024, 'x');
  const std::string line = call_line(1, "async_echo", Json{{"p", payload}});
  std::vector<Client> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back((*server)->path());
    ::fcntl(clients.back().fd(), F_SETFL, O_NONBLOCK);
  }
  size_t before = rss_kb(), peak = before;
  size_t sent = 0;
  // The clients push until the server has cut every one of them off; a slow
  // machine takes longer to fill the buffers, so the limit is generous.
  auto until = std::chrono::steady_clock::now() + 120s;
  std::vector<size_t> offset(clients.size(), 0);
  std::vector<bool> dead(clients.size(), false);
  while (std::chrono::steady_clock::now() < until && std::ranges::count(dead, false) > 0) {
    bool progress = false;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (dead[i]) continue;
      ssize_t n = ::send(clients[i].fd(), line.data() + offset[i], line.size() - offset[i], MSG_NOSIGNAL);
      if (n > 0) {
        progress = true;
        sent += static_cast<size_t>(n);
        offset[i] = (offset[i] + static_cast<size_t>(n)) % line.size();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        dead[i] = true;
      }
    }
    peak = std::max(peak, rss_kb());
    if (!progress) std::this_thread::sleep_for(1ms);
  }
  // Whatever the clients pushed, the server held only a bounded part of it.
  if (kRssMeaningful) {
    EXPECT_LT((peak - before) / 1024, 160u) << "sent " << sent / (1 << 20) << " MiB";
  }
  for (auto& c : clients) EXPECT_TRUE(c.closed_by_server(10s));
  // A connection gives its queued bytes back when it goes, which can be a
  // moment after it left the server's list and its last call ended.
  EXPECT_TRUE(testsupport::eventually([&] {
    const auto st = (*server)->stats();
    return st.connections == 0 && st.inflight == 0 && st.queued_bytes == 0;
  }));
  EXPECT_EQ((*server)->stats().connections, 0u);
  EXPECT_EQ((*server)->stats().queued_bytes, 0u);
  // The server still serves a well-behaved client.
  Client ok((*server)->path());
  ASSERT_TRUE(ok.write_all(call_line(7, "echo_args", 7)));
  EXPECT_EQ(ok.next()["ok"], 7);
  (*server)->stop();
}

TEST(TransportLimits, ListenersEndWithTheirConnectionAndChurnLeavesMemoryFlat) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  const size_t baseline = fw::builtin::page_listener_count(app.app());
  EXPECT_EQ(baseline, 0u);  // a new app starts without page listeners
  Client c((*server)->path());
  auto cycles = [&](int count) {
    const int window = 250;
    for (int base = 0; base < count; base += window) {
      std::string batch;
      for (int i = 0; i < window; ++i)
        batch += call_line(i, "plugin:event|listen", Json{{"event", "demo://tick"}, {"handler", i}});
      ASSERT_TRUE(c.write_all(batch));
      std::string unlisten;
      for (int i = 0; i < window; ++i) {
        Json r = c.next();
        ASSERT_TRUE(r.is_object() && r.contains("ok")) << r.dump();
        unlisten += call_line(-1, "plugin:event|unlisten", Json{{"event", "demo://tick"}, {"eventId", r["ok"]}});
      }
      ASSERT_TRUE(c.write_all(unlisten));
      for (int i = 0; i < window; ++i) ASSERT_TRUE(c.next().contains("ok"));
    }
  };
  cycles(10000 / kScale);  // warm up allocators
  size_t before = rss_kb();
  cycles(100000 / kScale);
  size_t after = rss_kb();
  if (kRssMeaningful) {
    EXPECT_LT(after > before ? (after - before) / 1024 : 0, 8u) << before << " kB -> " << after << " kB";
  }
  EXPECT_EQ(fw::builtin::page_listener_count(app.app()), baseline);

  // Listeners left registered go with their connection.
  {
    Client d((*server)->path());
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += call_line(i, "plugin:event|listen", Json{{"event", "demo://tick"}, {"handler", i}});
    ASSERT_TRUE(d.write_all(batch));
    for (int i = 0; i < 1000; ++i) {
      Json r = d.next();
      ASSERT_TRUE(r.contains("ok")) << i << " " << r.dump();
    }
    EXPECT_EQ(fw::builtin::page_listener_count(app.app()), baseline + 1000);
  }
  for (int i = 0; i < 200 && fw::builtin::page_listener_count(app.app()) != baseline; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fw::builtin::page_listener_count(app.app()), baseline);
  (*server)->stop();
}

TEST(TransportLimits, RunningOutOfDescriptorsBacksOffInsteadOfSpinning) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (*server)->path().c_str());
  // Client sockets made first; then the descriptor limit is cut to what is
  // open, so the server's accept fails with EMFILE while they connect.
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) fds.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  int highest = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(e.path().filename()));
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd : fds) ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_SELF, &r0);
  std::this_thread::sleep_for(1s);
  ::getrusage(RUSAGE_SELF, &r1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  auto cpu_ms = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
  };
  EXPECT_LT(cpu_ms(r1) - cpu_ms(r0), 300) << "a core spun on accept";
  // With descriptors back, the waiting clients are served.
  for (size_t i = 0; i < fds.size(); ++i) {
    std::string l = call_line(static_cast<int>(i), "echo_args", static_cast<int>(i));
    ASSERT_EQ(::send(fds[i], l.data(), l.size(), MSG_NOSIGNAL), static_cast<ssize_t>(l.size()));
    pollfd p{fds[i], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1) << i;
    ::close(fds[i]);
  }
  (*server)->stop();
}

TEST(TransportLimits, NoServerThreadOutlivesTheRun) {
  testsupport::TempHome home;
  size_t before = testsupport::process_threads();
  std::shared_ptr<tp::Server> kept;
  {
    testsupport::RunningApp app;
    auto server = tp::start(app.app());
    ASSERT_TRUE(server.has_value()) << server.error();
    kept = *server;
    Client c(kept->path());
    ASSERT_TRUE(c.write_all(call_line(1, "async_echo", 1) + call_line(2, "echo_args", 2)));
    EXPECT_TRUE(c.next().contains("ok"));
    EXPECT_TRUE(c.next().contains("ok"));
    EXPECT_EQ(kept->stats().io_threads, 2u);
  }
  // The run ended: the server stopped with it and removed its socket.
  EXPECT_EQ(kept->stats().io_threads, 0u);
  EXPECT_FALSE(fs::exists(kept->path()));
  for (int i = 0; i < 200 && testsupport::process_threads() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::process_threads(), before);
}

TEST(TransportLimits, AConnectionPastItsOutputCapIsClosedMidBatchAndOthersGoOn) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  tp::Options opts;
  opts.outbox_pause = 1 << 20;  // no pause: the cap itself must hold
  opts.outbox_limit = 2048;
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();
  // Bad lines are answered at once, so one write of many fills the output
  // while the batch is still being read. Replies go straight into the socket
  // while it has room, so the batch is big enough to fill the socket's own
  // buffer before the cap is reached; the server may close the connection
  // before the client has written all of it.
  Client c((*server)->path());
  std::string batch;
  for (int i = 0; i < 20000; ++i) batch += "not json " + std::to_string(i) + "\n";
  (void)c.write_all(batch);
  EXPECT_TRUE(c.closed_by_server(5s));
  Client d((*server)->path());
  ASSERT_TRUE(d.write_all(call_line(1, "async_echo", "still here")));
  EXPECT_EQ(d.next()["ok"], "still here");
  (*server)->stop();
}

// Long lines share a budget far smaller than they need together (each counts
// several times its size while parsed): they wait for room in turn and every
// one is answered in full; none is refused for its size. The replies, long
// strings full of escapes, are the very bytes the JSON library writes.
TEST(TransportLimits, LongLinesWaitForTheBudgetAndAreNeverRefused) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  tp::Options opts;
  opts.line_budget = 16u << 20;
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();

  std::string pattern;
  for (int c = 1; c < 0x20; ++c) pattern.push_back(static_cast<char>(c));
  pattern += "\"\\/ plain text, é, ✓, \x7f";
  auto payload = [&](int i, size_t size) {
    std::string p = "client " + std::to_string(i) + ": ";
    while (p.size() < size) p += pattern;
    return p;
  };
  constexpr int kClients = 6;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      Client c((*server)->path());
      const std::string text = payload(i, (3u << 20) + static_cast<size_t>(i) * 4096);
      if (!c.write_all(call_line(i, "echo_args", Json(text)))) return;
      const std::string reply = c.next_raw(60000ms);
      EXPECT_EQ(reply, tp::to_line(Json{{"id", i}, {"ok", text}})) << "client " << i;
      if (reply == tp::to_line(Json{{"id", i}, {"ok", text}})) good.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients);

  // A short string, and a long one without escapes, are written alike.
  Client c((*server)->path());
  for (const std::string& text : {std::string("short \"one\"\n"), std::string(200000, 'a'), payload(9, 70000)}) {
    ASSERT_TRUE(c.write_all(call_line(1, "echo_args", Json(text))));
    EXPECT_EQ(c.next_raw(), tp::to_line(Json{{"id", 1}, {"ok", text}})) << text.substr(0, 20);
  }
  (*server)->stop();
}

namespace {
// The start of a call to "echo_args" whose argument is a text of `size` bytes.
std::string echo_text_start(int id) { return R"({"id":)" + std::to_string(id) + R"(,"command":"echo_args","args":")"; }
}  // namespace

// A client stops halfway through a long line. It never holds up another
// client's long line, not even one whose parse alone counts for more than the
// whole budget; once it has sent nothing for `line_idle_timeout` it is
// answered as too long and closed, and the budget is all back.
TEST(TransportLimits, AHalfReceivedLineHoldsUpNoOtherAndIsClosedWhenIdle) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  tp::Options opts;
  opts.line_budget = 16u << 20;
  opts.line_idle_timeout = 5000ms;  // far longer than the other line takes, even instrumented
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();

  Client stalled((*server)->path());
  ASSERT_TRUE(stalled.write_all(echo_text_start(1) + std::string(6u << 20, 'a')));
  ASSERT_TRUE(testsupport::eventually([&] { return (*server)->stats().line_budget_used >= (6u << 20); }));
  const auto stalled_since = std::chrono::steady_clock::now();

  // Counted eight times over while parsed: more than the budget alone.
  Client other((*server)->path());
  const std::string text(3u << 20, 'b');
  ASSERT_TRUE(other.write_all(call_line(2, "echo_args", Json(text))));
  EXPECT_EQ(other.next_raw(20000ms), tp::to_line(Json{{"id", 2}, {"ok", text}}));
  EXPECT_LT(std::chrono::steady_clock::now() - stalled_since, opts.line_idle_timeout) << "served only once the other went";

  EXPECT_EQ(stalled.next(20000ms), (Json{{"id", nullptr}, {"error", "message too long"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - stalled_since, opts.line_idle_timeout - 100ms);
  EXPECT_TRUE(stalled.closed_by_server(20000ms));
  EXPECT_TRUE(testsupport::eventually([&] { return (*server)->stats().line_budget_used == 0; }));
  (*server)->stop();
}

// A client sends a long line and goes (reset) while the line waits for its
// parse: the connection closes at once, but the line's room of the budget is
// given back only once its parse has ended, since the parse still takes that
// memory. The blocking pool, one thread here, is kept busy to hold the parse.
TEST(TransportLimits, AConnectionGoneMidParseGivesItsBudgetBackOnlyWhenTheParseEnds) {
  testsupport::TempHome home;
  testsupport::RunningApp app(fw::RuntimeOptions{.workers = 2, .blocking_threads = 1, .max_threads = 1});
  tp::Options opts;
  opts.line_budget = 256u << 20;
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();

  // Shared with the task, which may still be leaving its wait as the test ends.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> entered{false};
    void let_go() {
      {
        std::lock_guard lock(mu);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  app.app().runtime().spawn_blocking_detached([gate] {
    gate->entered = true;
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
  });
  struct LetGo {
    std::shared_ptr<Gate> gate;
    ~LetGo() { gate->let_go(); }
  } let_go_at_end{gate};
  ASSERT_TRUE(testsupport::eventually([&] { return gate->entered.load(); }));

  constexpr size_t kLine = 4u << 20;
  {
    Client c((*server)->path());
    ASSERT_TRUE(c.write_all(tp::to_line(Json{{"id", 2}, {"subscribe", "*"}}) + "\n"));
    EXPECT_EQ(c.next(), (Json{{"id", 2}, {"ok", nullptr}}));
    ASSERT_TRUE(c.write_all(echo_text_start(3) + std::string(kLine, 'a') + "\"}\n"));
    ASSERT_TRUE(testsupport::eventually([&] { return (*server)->stats().line_budget_used >= kLine * 8; }));
    linger hard{1, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  // The session reads nothing while its line is parsed: an event it cannot
  // write tells it the peer is gone.
  ASSERT_TRUE(testsupport::eventually([&] {
    app.app().emit("test://ping", Json::object());
    return (*server)->stats().connections == 0;
  }));
  EXPECT_GE((*server)->stats().line_budget_used, kLine * 8) << "given back while the parse was still to run";
  gate->let_go();
  EXPECT_TRUE(testsupport::eventually([&] { return (*server)->stats().line_budget_used == 0; }));
  (*server)->stop();
}

// The budget's rules, holder by holder: a holder waiting on its own peer
// never holds others up; while a line is parsed or handled nobody goes past
// the budget; otherwise a holder out of room goes past it, but only one at a
// time, until it is done.
TEST(TransportLimits, TheLineBudgetLetsOneLineAtATimePastItAndOnlyWhenNothingElseGivesBack) {
  using Use = tp::detail::LineBudget::Use;
  constexpr size_t M = 1u << 20;
  auto budget = std::make_shared<tp::detail::LineBudget>(100 * M);
  std::map<std::string, int> woken;
  auto hold = [&](tp::detail::BudgetHold& h, size_t want, Use use, const std::string& name) {
    return h.hold(want * M, use, [&woken, name] { ++woken[name]; });
  };
  tp::detail::BudgetHold stalled(budget), a(budget), b(budget), c(budget);

  // The oldest holder, stalled on its peer, holds 60; a line whose parse
  // alone is past the budget goes, nothing else being parsed.
  ASSERT_TRUE(hold(stalled, 60, Use::Receive, "stalled"));
  EXPECT_TRUE(hold(a, 400, Use::Handle, "a"));
  // While it is handled nobody else goes past; they are woken once it is done.
  EXPECT_FALSE(hold(b, 30, Use::Receive, "b"));
  EXPECT_FALSE(hold(c, 20, Use::Receive, "c"));
  a.release();
  EXPECT_EQ(woken["b"], 1);
  EXPECT_EQ(woken["c"], 1);
  EXPECT_TRUE(hold(b, 30, Use::Receive, "b"));  // fits
  EXPECT_TRUE(hold(c, 20, Use::Receive, "c"));  // out of room: goes past
  EXPECT_FALSE(hold(b, 60, Use::Receive, "b"));  // one past at a time
  EXPECT_TRUE(hold(c, 40, Use::Receive, "c"));   // the one past goes on
  c.release();
  EXPECT_EQ(woken["b"], 2);
  EXPECT_TRUE(hold(b, 60, Use::Receive, "b"));
  EXPECT_EQ(budget->used(), 120 * M);
  b.release();
  stalled.release();
  EXPECT_EQ(budget->used(), 0u);
}
