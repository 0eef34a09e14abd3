// The engines' own command-line tools as benchmark peers: built by
// scripts/peer-tools from the pinned engine sources with the engines'
// ggml flags (the benchmark's set-up runs it; a finished build is cached), run
// as child processes with their output captured. Children inherit this
// process's CPU affinity, so `taskset -c 11-14 build/bin/bench_...` pins both
// sides of a comparison to the same cores.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/korvale_process.hpp"
#include "temp_home.hpp"

namespace korvale::bench {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  double wall_s = 0;
  long minor_faults = 0;  // the whole run's, model load included
};

// Runs `argv` to its end with standard input closed; captures both outputs.
inline ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun r;
  int o[2], e[2];
  if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return r;
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The tool dies with the benchmark, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(o[1], 1);
    ::dup2(e[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(o[1]);
  ::close(e[1]);
  if (pid < 0) {
    ::close(o[0]);
    ::close(e[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }
  std::array<pollfd, 2> fds{pollfd{o[0], POLLIN, 0}, pollfd{e[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&r.out, &r.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.minor_faults = usage.ru_minflt;
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The folder holding the peer tools of `engine` ("llama" or "whisper"), built
// first when needed; nullopt (with the script's output on standard error)
// when the build fails.
inline std::optional<std::string> peer_tools(const std::string& engine) {
  const std::string script = std::string(KORVALE_SOURCE_DIR) + "/scripts/peer-tools";
  auto built = run_tool({"/bin/bash", script});
  if (built.status != 0) {
    std::fprintf(stderr, "%s%s", built.out.c_str(), built.err.c_str());
    return std::nullopt;
  }
  auto dir = run_tool({"/bin/bash", script, "--print-dir", engine});
  if (dir.status != 0) return std::nullopt;
  while (!dir.out.empty() && (dir.out.back() == '\n' || dir.out.back() == ' ')) dir.out.pop_back();
  return dir.out;
}

// The first number after `label` in `text` (for the tools' timing lines).
inline std::optional<double> number_after(const std::string& text, const std::string& label) {
  const auto at = text.rfind(label);
  if (at == std::string::npos) return std::nullopt;
  static const std::regex kNumber(R"([-+]?[0-9]*\.?[0-9]+)");
  std::smatch m;
  const std::string rest = text.substr(at + label.size(), 200);
  if (!std::regex_search(rest, m, kNumber)) return std::nullopt;
  return std::strtod(m.str().c_str(), nullptr);
}

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The minor page faults process `pid` has taken so far (its own and its
// threads'), from /proc; -1 when unreadable.
inline long minor_faults_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  for (int i = 3; i <= 10 && fields >> f; ++i) {
    if (i == 10) return std::strtol(f.c_str(), nullptr, 10);  // minflt
  }
  return -1;
}

// The CPUs this process may run on, as "11-14" style text, and the load
// averages, for the report.
inline std::string cpu_list() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!out.empty()) out += ',';
    out += last > c ? std::to_string(c) + "-" + std::to_string(last) : std::to_string(c);
    c = last;
  }
  return out;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Korvale's side of a comparison: a temporary home (enter_temp_home) whose
// model catalogue lists the one model `entry` describes, its "file" a link to
// `model` in the models folder, and whose settings file holds `settings`.
// Answers the home's root.
inline std::filesystem::path enter_home_with_model(const std::string& model, Json entry, const Json& settings) {
  namespace fs = std::filesystem;
  const fs::path root = enter_temp_home();
  const fs::path data = root / "data" / "app.korvale.desktop";
  fs::create_directories(data / "models");
  const std::string file = entry.at("file");
  fs::create_symlink(fs::absolute(model), data / "models" / file);
  entry["family"] = "F";
  entry["url"] = "https://hub.example/" + file;
  entry["approx_bytes"] = 1;
  std::ofstream(data / "model-catalog.json") << Json::array({entry}).dump();
  std::ofstream(data / "settings.json") << settings.dump();
  return root;
}

// Starts the program in the current home and connects once it is ready;
// nullopt (and a line on standard error) when it does not come up.
inline std::optional<testsupport::SocketClient> start_program(testsupport::Proc& proc) {
  proc = testsupport::spawn(testsupport::korvale_bin());
  testsupport::read_until(proc.err, "ready");
  auto client = testsupport::connect_when_ready();
  if (!client) std::fprintf(stderr, "the program did not start\n");
  return client;
}

}  // namespace korvale::bench
