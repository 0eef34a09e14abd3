// One IPC round trip of `net_state_get` through the real program's socket
// beside a bare Unix-socket echo server (in this process, one thread, blocking
// reads and writes) that answers the program's own reply bytes. The same
// client sends the same request line to both, one call each in turn, and the
// latencies are reported as p50 and p99 with their ratios.
//
// Where the time goes depends on where the scheduler puts the threads: a
// wake-up on a core that has gone idle costs more than one on a busy core,
// and the program's I/O thread and the echo's thread may land anywhere. With
// two or more cores allowed, the client therefore runs on the first and both
// servers (the whole program, and the echo's thread) on the second, so each
// round trip crosses the same two cores; `--free` leaves placement to the
// scheduler.
//
// Usage: bench_ipc_round_trip [calls] [--free] (default 20000 of each).
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "socket_peer.hpp"

namespace korvale::bench {
namespace {

// A bare server on a Unix socket: for every line read, one fixed reply.
void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

// The first two cores this process may run on, or nothing.
std::optional<std::pair<int, int>> two_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.size() < 2) return std::nullopt;
  return std::pair{cpus[0], cpus[1]};
}

class EchoServer {
 public:
  EchoServer(const std::filesystem::path& path, std::string reply, int server_cpu)
      : reply_(std::move(reply) + "\n"), server_cpu_(server_cpu) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      return;
    }
    thread_ = std::jthread([this] { serve(); });
  }
  ~EchoServer() {
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    thread_ = {};  // joins: the client closed its end, or accept was shut down
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  bool ok() const { return listen_fd_ >= 0; }

 private:
  void serve() {
    if (server_cpu_ >= 0) pin_to(server_cpu_);
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    LineReader in(fd);
    while (in.next())
      if (!write_all(fd, reply_)) break;
    ::close(fd);
  }

  std::string reply_;
  int server_cpu_;
  int listen_fd_ = -1;
  std::jthread thread_;
};

int run(int calls, bool free_placement) {
  const auto cores = free_placement ? std::nullopt : two_cores();
  if (cores) pin_to(cores->second);  // the program inherits the placement
  RealProgram program;
  if (cores) pin_to(cores->first);
  if (!program.ok()) {
    std::printf("the program did not start\n");
    return 1;
  }
  const std::string request = R"({"id":1,"command":"net_state_get","args":{},"window":"main"})";
  // The network watcher's first look may change the answer just after start:
  // the echo answers the settled one.
  auto reply = program.round_trip(request);
  for (int same = 0, tries = 0; reply && same < 3 && tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto again = program.round_trip(request);
    same = again == reply ? same + 1 : 0;
    reply = std::move(again);
  }
  if (!reply || reply->find("\"ok\"") == std::string::npos) {
    std::printf("net_state_get failed: %s\n", reply ? reply->c_str() : "no reply");
    return 1;
  }
  const auto echo_path = program.home() / "echo.sock";
  EchoServer echo(echo_path, *reply, cores ? cores->second : -1);
  auto echo_fd = fw::transport::connect(echo_path);
  if (!echo.ok() || !echo_fd) {
    std::printf("the echo server did not start\n");
    return 1;
  }
  LineReader echo_in(*echo_fd);

  std::vector<double> core_us, echo_us;
  core_us.reserve(calls);
  echo_us.reserve(calls);
  const int warmup = std::min(2000, calls / 5);
  for (int i = 0; i < warmup + calls; ++i) {
    auto t0 = BenchClock::now();
    auto a = program.round_trip(request);
    const double ca = us_since(t0);
    t0 = BenchClock::now();
    write_line(*echo_fd, request);
    auto b = echo_in.next();
    const double cb = us_since(t0);
    if (!a || !b || *a != *reply) {
      std::printf("a reply differed or was lost (call %d)\n  first: %s\n  now:   %s\n", i, reply->c_str(), a ? a->c_str() : "(none)");
      ::close(*echo_fd);
      return 1;
    }
    if (i < warmup) continue;
    core_us.push_back(ca);
    echo_us.push_back(cb);
  }
  ::close(*echo_fd);

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  const double c50 = quantile(core_us, 0.5), c99 = quantile(core_us, 0.99);
  const double e50 = quantile(echo_us, 0.5), e99 = quantile(echo_us, 0.99);
  std::printf("net_state_get round trip, %d alternating calls each (load average %.2f)\n", calls, load[0]);
  if (cores)
    std::printf("  client on core %d, both servers on core %d\n", cores->first, cores->second);
  else
    std::printf("  placement left to the scheduler\n");
  std::printf("  program  p50 %7.1f us  p99 %7.1f us\n", c50, c99);
  std::printf("  echo     p50 %7.1f us  p99 %7.1f us\n", e50, e99);
  std::printf("  ratio    p50 %7.2fx    p99 %7.2fx   (goal: p50 <= 1.5x)\n", c50 / e50, c99 / e99);
  return 0;
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  int calls = 20000;
  bool free_placement = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--free")
      free_placement = true;
    else
      calls = std::max(100, std::atoi(argv[i]));
  }
  return korvale::bench::run(calls, free_placement);
}
