#include "framework/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "util/children.hpp"
#include "util/spawn.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace korvale::fw::process {

std::string Output::status_text() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) return fmt::format("signal: {}", *signal);
  return "exit status: unknown";
}

std::string lossy_utf8(std::string_view s) { return util::lossy_utf8(s); }

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Initialises `attr` with `flags` (process group or session) for a child that
// starts with no signal blocked and every signal at its default action,
// whatever this process blocks or ignores. The caller destroys `attr`.
void init_spawn_attr(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
}

std::vector<std::string> merged_env(const Options& opts) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    bool replaced = false;
    for (auto& [k, v] : opts.env)
      if (k == key) replaced = true;
    if (!replaced) env.emplace_back(kv);
  }
  for (auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

Result<Output> run(const std::vector<std::string>& argv, const Options& opts) {
  auto r = run_detailed(argv, opts);
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

std::expected<Output, RunError> run_detailed(const std::vector<std::string>& argv, const Options& opts) {
  auto start_failed = [](int e, std::string text) { return std::unexpected(RunError{e, false, std::move(text)}); };
  if (argv.empty() || argv[0].empty()) return start_failed(EINVAL, "spawn: empty command");
  const std::string& program = argv[0];
  Pipe out, err, in;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0 || ::pipe2(in.fd, O_CLOEXEC) != 0)
    return start_failed(errno, fmt::format("{}: {}", program, std::strerror(errno)));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  posix_spawnattr_t attr;
  // Own process group, so a timeout can end the child together with its children.
  init_spawn_attr(attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto args = c_argv(argv);
  auto env_strings = merged_env(opts);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = util::spawnp(&pid, program.c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return start_failed(rc, fmt::format("{}: {}", program, std::strerror(rc)));
  // Ended with its group if it still runs when the process exits.
  util::children::track(pid, true);

  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  std::string input = opts.stdin_text.value_or("");
  size_t written = 0;
  if (input.empty()) in.close_end(1);
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  std::string out_bytes, err_bytes;
  auto deadline = opts.timeout ? std::optional(std::chrono::steady_clock::now() + *opts.timeout) : std::nullopt;
  bool timed_out = false;
  char buf[16384];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fd[0] >= 0) fds[idx_out = n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[idx_err = n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[idx_in = n++] = {in.fd[1], POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int pr = ::poll(fds, n, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.close_end(0);
    };
    drain(idx_out, out, out_bytes);
    drain(idx_err, err, err_bytes);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in.close_end(1);
      if (written >= input.size()) in.close_end(1);
    }
  }
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  const int status = util::children::reap(pid);
  if (timed_out)
    return std::unexpected(
        RunError{std::nullopt, true, fmt::format("{}: timed out after {} ms", program, opts.timeout->count())});

  Output o;
  if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  if (opts.raw_stdout) o.stdout_bytes = std::move(out_bytes);
  else o.stdout_text = lossy_utf8(out_bytes);
  o.stderr_text = lossy_utf8(err_bytes);
  return o;
}

namespace {
// `program` as exec would find it: itself when it holds a slash, else the
// first executable of that name on PATH; nullopt when there is none.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  const char* path = ::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}
}  // namespace

// The program is started through `setsid --fork`, which starts it in a session
// of its own and exits at once: we reap that short-lived parent here, and the
// program itself is never our child, so nothing has to wait for it.
Result<void> spawn_detached(const std::vector<std::string>& argv_in) {
  if (argv_in.empty() || argv_in[0].empty()) return fail("spawn: empty command");
  auto program = find_program(argv_in[0]);
  if (!program) return fail(fmt::format("{}: {}", argv_in[0], std::strerror(ENOENT)));
  std::vector<std::string> argv{"setsid", "--fork", *program};
  argv.insert(argv.end(), argv_in.begin() + 1, argv_in.end());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  init_spawn_attr(attr, POSIX_SPAWN_SETSID);
  auto args = c_argv(argv);
  pid_t pid = -1;
  int rc = util::spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("{}: {}", argv_in[0], std::strerror(rc)));
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return fail(fmt::format("{}: could not be started", argv_in[0]));
  return {};
}

}  // namespace korvale::fw::process
