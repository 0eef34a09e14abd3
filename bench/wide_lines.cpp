// Ten message lines of 10 MB, each an object of about 900,000 keys, sent at
// once on ten connections of the real program, while another connection
// keeps making a cheap call. Reports the program's resident memory before,
// at its peak and once the lines have been handled, and that other client's
// latency meanwhile beside its latency on an idle program in the same run.
//
// Then one line of 511 MiB (a long text argument) on a connection of its
// own, while two other connections keep making the cheap call: one on the
// I/O thread that receives the long line, one on the other. Reports their
// latency meanwhile.
//
// Goals: memory back within 64 MB of the start; the other client's p99 under
// 50 ms while the long lines are received and parsed, and while the 511 MiB
// line arrives.
//
// Usage: bench_wide_lines [lines] (default 10).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "socket_peer.hpp"

namespace korvale::bench {
namespace {

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A call of `command` whose arguments are one wide object of about `bytes`.
std::string wide_line(int id, std::size_t bytes) {
  std::string line = R"({"id":)" + std::to_string(id) + R"(,"command":"net_state_get","window":"main","args":{)";
  for (std::size_t k = 0; line.size() < bytes; ++k) {
    if (k) line.push_back(',');
    line += "\"k" + std::to_string(k) + "\":" + std::to_string(k % 10);
  }
  line += "}}";
  return line;
}

// One round trip of `probe` on `fd`, in microseconds; negative on failure.
double timed_call(int fd, LineReader& reader, const std::string& probe) {
  const auto t0 = BenchClock::now();
  if (!write_line(fd, probe) || !reader.next()) return -1;
  return us_since(t0);
}

// The latency of calls on other connections while a 511 MiB line arrives.
bool one_very_long_line() {
  auto path = fw::transport::socket_path();
  if (!path) return false;
  // Connections are given the I/O threads in turn: the second of these is
  // served by the other thread than the first, the third by the same.
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    auto fd = fw::transport::connect(*path);
    if (!fd) return false;
    fds.push_back(*fd);
  }
  std::string line = R"({"id":7,"command":"net_state_get","window":"main","args":{"text":")";
  line.append((size_t{511} << 20) - line.size() - 4, 'a');
  line += "\"}}";
  const std::string probe = R"({"id":1,"command":"net_state_get","args":{},"window":"main"})";
  LineReader other_reader(fds[1]), same_reader(fds[2]);
  std::atomic<bool> answered{false};
  auto t_start = BenchClock::now();
  std::jthread sender([&] {
    LineReader reader(fds[0]);
    if (write_line(fds[0], line)) (void)reader.next();
    answered.store(true);
  });
  std::vector<double> other_us, same_us;
  bool ok = true;
  while (!answered.load() && ok && us_since(t_start) < 120e6) {
    const double a = timed_call(fds[1], other_reader, probe);
    const double b = timed_call(fds[2], same_reader, probe);
    ok = a >= 0 && b >= 0;
    other_us.push_back(a);
    same_us.push_back(b);
  }
  sender.join();
  const double all_ms = us_since(t_start) / 1000.0;
  for (int fd : fds) ::close(fd);
  std::printf("a 511 MiB line answered in %.0f ms; meanwhile %zu calls on each other connection:\n", all_ms,
              same_us.size());
  std::printf("  on its I/O thread: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 < 50)\n",
              quantile(same_us, 0.5) / 1000, quantile(same_us, 0.99) / 1000, quantile(same_us, 1.0) / 1000);
  std::printf("  on the other I/O thread: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", quantile(other_us, 0.5) / 1000,
              quantile(other_us, 0.99) / 1000, quantile(other_us, 1.0) / 1000);
  return ok;
}

int run(int count) {
  RealProgram program;
  if (!program.ok()) {
    std::printf("the program did not start\n");
    return 1;
  }
  const pid_t pid = program.pid();
  const std::string probe = R"({"id":1,"command":"net_state_get","args":{},"window":"main"})";
  // The other client on an idle program.
  std::vector<double> idle_us;
  for (int i = 0; i < 300; ++i) {
    auto t0 = BenchClock::now();
    if (!program.round_trip(probe)) return 1;
    idle_us.push_back(us_since(t0));
  }
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(wide_line(100 + i, 10'000'000));
  std::printf("%d lines of %zu bytes\n", count, lines[0].size());

  auto path = fw::transport::socket_path();
  if (!path) return 1;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    auto fd = fw::transport::connect(*path);
    if (!fd) {
      std::printf("cannot connect: %s\n", fd.error().c_str());
      return 1;
    }
    fds.push_back(*fd);
  }
  ::usleep(200000);
  const double before = rss_mib(pid);

  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  double peak = before;
  std::vector<std::jthread> senders;
  auto t_start = BenchClock::now();
  for (int i = 0; i < count; ++i)
    senders.emplace_back([&, i] {
      LineReader reader(fds[i]);
      if (write_line(fds[i], lines[i]) && reader.next()) answered.fetch_add(1);
    });
  std::vector<double> busy_us;
  std::thread watcher([&] {
    while (!done.load()) {
      peak = std::max(peak, rss_mib(pid));
      ::usleep(10000);
    }
  });
  while (answered.load() < count) {
    auto t0 = BenchClock::now();
    if (!program.round_trip(probe)) break;
    busy_us.push_back(us_since(t0));
    if (us_since(t_start) > 120e6) break;
  }
  const double all_ms = us_since(t_start) / 1000.0;
  for (auto& s : senders) s.join();
  done.store(true);
  watcher.join();
  // The heap is trimmed a moment after the last long line; read the memory
  // once it has settled.
  double after = rss_mib(pid);
  for (int i = 0; i < 30; ++i) {
    ::usleep(100000);
    const double now = rss_mib(pid);
    if (now >= after - 0.5 && i > 5) {
      after = now;
      break;
    }
    after = now;
  }
  for (int fd : fds) ::close(fd);

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("%d of %d lines answered in %.0f ms (load average %.2f)\n", answered.load(), count, all_ms, load[0]);
  std::printf("rss: %.1f MiB before, peak %.1f MiB, %.1f MiB after (%+.1f; goal within 64)\n", before, peak, after,
              after - before);
  std::printf("other client: %zu calls meanwhile, p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 < 50); idle p50 %.2f "
              "ms, p99 %.2f ms\n",
              busy_us.size(), quantile(busy_us, 0.5) / 1000, quantile(busy_us, 0.99) / 1000,
              quantile(busy_us, 1.0) / 1000, quantile(idle_us, 0.5) / 1000, quantile(idle_us, 0.99) / 1000);
  const bool long_ok = one_very_long_line();
  return answered.load() == count && long_ok ? 0 : 1;
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  return korvale::bench::run(count);
}
