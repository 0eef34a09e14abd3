// Start-up and idle memory of the real program beside a minimal daemon built
// the same way (bench/startup_minimal): each is started in a fresh temporary
// HOME and runtime folder, timed from fork to its "ready" line on standard
// error, left idle for a second, then its VmRSS and the file-backed part of it
// (RssFile) are read from /proc before it is asked to stop. Each is then
// started a second time in the same HOME: a first start also makes the
// program's folders and its first prompt, a second finds them made. The two
// programs alternate, round after round, so both see the same load; medians
// and ratios follow.
//
// Usage: bench_startup [rounds] (default 15).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/korvale_process.hpp"

namespace {

namespace ts = korvale::testsupport;
using Clock = std::chrono::steady_clock;

struct Sample {
  double ms = 0;
  double rss_mb = 0;
  double file_mb = 0;
};

double status_mb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  }
  return 0;
}

// A fresh temporary home with its runtime folder.
std::filesystem::path make_home() {
  char tmpl[] = "/tmp/korvale-startup-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  return root;
}

// One start of `bin` in the home `root`; nullopt when it never got ready.
std::optional<Sample> one_run(const std::string& bin, const std::filesystem::path& root) {
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);

  const auto start = Clock::now();
  ts::Proc proc = ts::spawn(bin);
  std::optional<Sample> out;
  const std::string log = ts::read_until(proc.err, "ready", std::chrono::seconds(30));
  if (log.find("ready") != std::string::npos) {
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle, as a user leaves it
    s.rss_mb = status_mb(proc.pid, "VmRSS");
    s.file_mb = status_mb(proc.pid, "RssFile");
    out = s;
  }
  ::kill(proc.pid, SIGTERM);
  if (ts::wait_exit(proc.pid) >= 0) proc.pid = -1;  // else Proc's destructor kills it
  return out;
}

// A first start in a fresh home, then a second in the same one.
struct Pair {
  std::optional<Sample> first, second;
};
Pair two_runs(const std::string& bin) {
  const auto root = make_home();
  Pair p;
  p.first = one_run(bin, root);
  if (p.first) p.second = one_run(bin, root);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return p;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> ms, again_ms, rss, file;
  void add(const Sample& s, const Sample& again) {
    ms.push_back(s.ms);
    again_ms.push_back(again.ms);
    rss.push_back(s.rss_mb);
    file.push_back(s.file_mb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string korvale = std::string(KORVALE_BIN_DIR) + "/korvale";
  const std::string minimal = std::string(KORVALE_BIN_DIR) + "/bench_startup_minimal";
  Series ours, base;
  for (int i = 0; i < rounds; ++i) {
    auto a = two_runs(korvale);
    auto b = two_runs(minimal);
    if (!a.second || !b.second) {
      std::fprintf(stderr, "round %d: %s never got ready\n", i, a.second ? "the minimal daemon" : "korvale");
      return 1;
    }
    ours.add(*a.first, *a.second);
    base.add(*b.first, *b.second);
  }
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("rounds %d, load average %.2f %.2f %.2f\n", rounds, load[0], load[1], load[2]);
  std::printf("%-28s %12s %12s %8s\n", "", "korvale", "minimal", "ratio");
  const auto row = [](const char* what, double a, double b) {
    std::printf("%-28s %12.2f %12.2f %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
  };
  row("start-up to ready (ms)", median(ours.ms), median(base.ms));
  row("  second start, same home", median(ours.again_ms), median(base.again_ms));
  row("idle VmRSS (MB)", median(ours.rss), median(base.rss));
  row("idle RssFile (MB)", median(ours.file), median(base.file));
  return 0;
}
