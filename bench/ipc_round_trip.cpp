// One IPC round trip of `net_state_get` through the real program's socket
// beside a bare Unix-socket echo server (in this process, one thread, blocking
// reads and writes) that answers the program's own reply bytes. The same
// client sends the same request line to both, one call each in turn, and the
// latencies are reported as p50 and p99 with their ratios.
//
// Usage: bench_ipc_round_trip [calls] (default 20000 of each).
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "socket_peer.hpp"

namespace korvale::bench {
namespace {

// A bare server on a Unix socket: for every line read, one fixed reply.
class EchoServer {
 public:
  EchoServer(const std::filesystem::path& path, std::string reply) : reply_(std::move(reply) + "\n") {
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
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    LineReader in(fd);
    while (in.next())
      if (!write_all(fd, reply_)) break;
    ::close(fd);
  }

  std::string reply_;
  int listen_fd_ = -1;
  std::jthread thread_;
};

int run(int calls) {
  RealProgram program;
  if (!program.ok()) {
    std::printf("the program did not start\n");
    return 1;
  }
  const std::string request = R"({"id":1,"command":"net_state_get","args":{},"window":"main"})";
  auto reply = program.round_trip(request);
  if (!reply || reply->find("\"ok\"") == std::string::npos) {
    std::printf("net_state_get failed: %s\n", reply ? reply->c_str() : "no reply");
    return 1;
  }
  const auto echo_path = program.home() / "echo.sock";
  EchoServer echo(echo_path, *reply);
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
      std::printf("a reply differed or was lost\n");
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
  std::printf("  program  p50 %7.1f us  p99 %7.1f us\n", c50, c99);
  std::printf("  echo     p50 %7.1f us  p99 %7.1f us\n", e50, e99);
  std::printf("  ratio    p50 %7.2fx    p99 %7.2fx   (goal: p50 <= 1.5x)\n", c50 / e50, c99 / e99);
  return 0;
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  return korvale::bench::run(calls);
}
