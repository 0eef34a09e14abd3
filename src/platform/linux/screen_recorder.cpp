#include "platform/screen_recorder.hpp"

#include "util/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/core.h>

extern char** environ;

namespace korvale::platform::screen_recorder {

std::string program() {
  if (const char* env = std::getenv(PROGRAM_ENV); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(TOOL);
  return (exe.parent_path() / TOOL).string();
}

std::string ExitStatus::text() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) return fmt::format("signal: {}", *signal);
  return "exit status: unknown";
}

// -- Child ---------------------------------------------------------------------

std::expected<std::unique_ptr<Child>, int> Child::spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(EINVAL);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Both pipes are close-on-exec here, so no other child inherits them; the
  // recorder gets its ends as descriptors 3 and 4.
  int ready[2], lifeline[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(errno);
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(ready[0]), ::close(ready[1]);
    return std::unexpected(e);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
  posix_spawn_file_actions_adddup2(&fa, lifeline[0], 4);

  // Our environment plus the two descriptor numbers.
  std::vector<std::string> env_text{fmt::format("{}=3", READY_FD_ENV), fmt::format("{}=4", LIFELINE_FD_ENV)};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with(std::string(READY_FD_ENV) + "=") || v.starts_with(std::string(LIFELINE_FD_ENV) + "=")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);

  // The recorder must act on SIGINT even though this process blocks it (the
  // program takes it on a thread of its own) and ignores SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = -1;
  const int rc = util::spawnp(&pid, args[0], &fa, &attr, args.data(), env.data(), 5);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(ready[1]);
  ::close(lifeline[0]);
  if (rc != 0) {
    ::close(ready[0]), ::close(lifeline[1]);
    return std::unexpected(rc);
  }
  return std::unique_ptr<Child>(new Child(pid, ready[0], lifeline[1]));
}

Child::~Child() {
  kill();
  close_pipes();
}

void Child::close_pipes() {
  if (ready_fd_ >= 0) ::close(std::exchange(ready_fd_, -1));
  if (lifeline_fd_ >= 0) ::close(std::exchange(lifeline_fd_, -1));
}

bool Child::wait_ready(std::chrono::milliseconds limit) {
  if (ready_) return true;
  if (ready_fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{ready_fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the limit passed (or poll failed)
    char buf[512];
    const ssize_t got = ::read(ready_fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    ready_ = got > 0;  // 0: closed without a word
    return ready_;
  }
}

std::optional<pid_t> Child::id() const {
  const pid_t p = pid_.load();
  if (p <= 0) return std::nullopt;
  return p;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  const pid_t p = pid_.load();
  if (p <= 0) return fail("the process was already waited for");
  const util::ExitWait waited = util::wait_exit(p, limit);
  if (waited.error != 0) return fail(std::strerror(waited.error));
  if (!waited.ended) return std::optional<ExitStatus>{};
  pid_.store(0);
  close_pipes();
  ExitStatus s;
  if (WIFEXITED(waited.status)) s.code = WEXITSTATUS(waited.status);
  else if (WIFSIGNALED(waited.status)) s.signal = WTERMSIG(waited.status);
  return s;
}

void Child::kill() {
  const pid_t p = pid_.exchange(0);
  if (p <= 0) return;
  ::kill(p, SIGKILL);
  while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// -- Devices -------------------------------------------------------------------

std::string capture_device_id(std::string_view name) {
  if (name.ends_with(")")) {
    const auto open = name.rfind("(hw:");
    if (open != std::string_view::npos) {
      std::string_view id = name.substr(open + 1, name.size() - open - 2);
      if (id.size() > 3 && id.find_first_of("() ") == std::string_view::npos) return std::string(id);
    }
  }
  return std::string(name);
}

// -- Arguments -----------------------------------------------------------------

namespace {

template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<Rectangle> rectangle(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  auto x = number<int64_t>(parts[0]), y = number<int64_t>(parts[1]);
  auto w = number<uint64_t>(parts[2]), h = number<uint64_t>(parts[3]);
  if (!x || !y || !w || !h) return std::nullopt;
  return Rectangle{*x, *y, *w, *h};
}

}  // namespace

Result<ToolArgs> parse_args(const std::vector<std::string>& args) {
  ToolArgs out;
  bool have_output = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "-v" || a == "-x" || a == "-g") {
      if (a == "-g") out.microphone.reset();
    } else if (a.starts_with("-G")) {
      if (a.size() == 2) return fail("empty -G device id");
      out.microphone = std::string(a.substr(2));
    } else if (a.starts_with("-D")) {
      auto n = number<uint32_t>(a.substr(2));
      if (!n || *n == 0) return fail(fmt::format("bad -D: {}", a));
      out.display = *n;
    } else if (a.starts_with("-R")) {
      auto r = rectangle(a.substr(2));
      if (!r) return fail(fmt::format("bad -R: {}", a));
      out.region = *r;
    } else if (a == "-o") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("missing -o PATH");
      out.output = args[++i];
      have_output = true;
    } else {
      return fail(fmt::format("unknown argument: {}", a));
    }
  }
  if (!have_output) return fail("missing -o PATH");
  return out;
}

uint64_t even_side(uint64_t side) { return std::clamp<uint64_t>(side & ~uint64_t(1), 2, 16384); }

std::vector<std::string> ffmpeg_command(const ToolArgs& args, const std::optional<std::string>& x_display,
                                        const std::string& ffmpeg, std::optional<int> progress_fd) {
  const Rectangle r = args.region.value_or(Rectangle{0, 0, 1920, 1080});
  const std::string size = fmt::format("{}x{}", even_side(r.width), even_side(r.height));
  std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
  if (x_display) {
    cmd.insert(cmd.end(), {"-thread_queue_size", "512", "-f", "x11grab", "-framerate", "30", "-video_size", size,
                           "-i", fmt::format("{}+{},{}", *x_display, std::max<int64_t>(r.x, 0),
                                             std::max<int64_t>(r.y, 0)),
                           "-thread_queue_size", "512", "-f", "alsa", "-i", args.microphone.value_or("default")});
  } else {
    cmd.insert(cmd.end(), {"-re", "-f", "lavfi", "-i", fmt::format("testsrc2=size={}:rate=30", size), "-re", "-f",
                           "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  }
  // One report once the output has its header, one at the end: a period of
  // a day never comes between.
  if (progress_fd)
    cmd.insert(cmd.end(), {"-progress", fmt::format("pipe:{}", *progress_fd), "-stats_period", "86400"});
  cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
                         "mp4", args.output});
  return cmd;
}

std::optional<int> inherited_fd(const char* env_name) {
  const char* v = std::getenv(env_name);
  if (!v || !*v) return std::nullopt;
  auto n = number<int>(v);
  if (!n || *n < 3 || ::fcntl(*n, F_GETFD) < 0) return std::nullopt;
  return *n;
}

Result<void> watch_lifeline(int lifeline) {
  const pid_t recorder = ::getpid();
  const pid_t watcher = ::fork();
  if (watcher < 0) return fail(std::strerror(errno));
  if (watcher == 0) {
    // Ends with the recorder; if the recorder already ended, now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != recorder) ::_exit(0);
    // Holds nothing of the recorder's but the lifeline (so a reader of the
    // ready pipe sees its end when the recorder ends).
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != lifeline) ::close(fd);
    char c;
    while (::read(lifeline, &c, 1) < 0 && errno == EINTR) {
    }
    // The program is gone: finish the file, and end it for good if that
    // takes too long. The parent-death signal ends this wait early.
    ::kill(recorder, SIGINT);
    ::kill(recorder, SIGCONT);  // a paused recorder must run to act on it
    ::poll(nullptr, 0, 10000);
    ::kill(recorder, SIGKILL);
    ::_exit(0);
  }
  ::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
  return {};
}

}  // namespace korvale::platform::screen_recorder
