#include "framework/transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "framework/ipc_entry.hpp"
#include "framework/paths.hpp"
#include "util/log.hpp"

namespace korvale::fw::transport {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxDepth = 256;
constexpr size_t kMaxQueuedBytes = 256u * 1024 * 1024;
constexpr size_t kMaxLabel = 256;
constexpr size_t kMaxCommand = 256;

std::string errno_text(int e) { return std::strerror(e); }
}  // namespace

// -- helpers ----------------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (!data.empty()) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64");
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return fail("invalid base64");
  Bytes out(text.size() / 4 * 3);
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string to_line(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<int> connect(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", errno_text(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return fail(fmt::format("connect {}: {}", path.string(), errno_text(e)));
  }
  return fd;
}

Result<fs::path> socket_path() {
  if (auto rt = paths::runtime_dir()) return *rt / "korvale" / "ipc.sock";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp / fmt::format("korvale-{}", ::getuid()) / "ipc.sock";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("mkdir {}: {}", dir.string(), errno_text(errno)));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("stat {}: {}", dir.string(), errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("refusing {}: not a directory", dir.string()));
  if (st.st_uid != ::getuid())
    return fail(fmt::format("refusing {}: owned by another user (uid {})", dir.string(), st.st_uid));
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("refusing {}: permissions {:o} are wider than 700", dir.string(), st.st_mode & 0777));
  return {};
}

// -- platform inputs ----------------------------------------------------------------

namespace {

struct InputRegistry {
  std::mutex mu;
  std::map<std::string, PlatformInputHandler, std::less<>> handlers;
};

InputRegistry& inputs() {
  static InputRegistry* r = [] {
    auto* reg = new InputRegistry;  // process-wide; lives until exit
    reg->handlers["reopen"] = [](const AppHandle& app, const Json&) -> Result<Json> {
      app.reopen();
      return nullptr;
    };
    reg->handlers["exit"] = [](const AppHandle& app, const Json& args) -> Result<Json> {
      int32_t code = 0;
      if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
        const Json& c = args["code"];
        if (!c.is_number_integer() || c.get<int64_t>() < INT32_MIN || c.get<int64_t>() > INT32_MAX)
          return fail("invalid code: expected a 32-bit integer");
        code = static_cast<int32_t>(c.get<int64_t>());
      }
      app.request_exit(code);
      return nullptr;
    };
    return reg;
  }();
  return *r;
}

}  // namespace

void register_platform_input(std::string name, PlatformInputHandler handler) {
  auto& r = inputs();
  std::lock_guard lock(r.mu);
  r.handlers[std::move(name)] = std::move(handler);
}

void unregister_platform_input(std::string_view name) {
  auto& r = inputs();
  std::lock_guard lock(r.mu);
  if (auto it = r.handlers.find(name); it != r.handlers.end()) r.handlers.erase(it);
}

Result<Json> deliver_platform_input(const AppHandle& app, std::string_view name, const Json& args) {
  PlatformInputHandler h;
  {
    auto& r = inputs();
    std::lock_guard lock(r.mu);
    if (auto it = r.handlers.find(name); it != r.handlers.end()) h = it->second;
  }
  if (!h) return fail(fmt::format("platform input {} is not supported", name));
  return h(app, args);
}

// -- the server ------------------------------------------------------------------------

namespace {

// Deepest bracket nesting of a JSON text, strings skipped.
size_t nesting_depth(std::string_view text) {
  size_t depth = 0, max = 0;
  bool in_string = false, escape = false;
  for (char c : text) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') max = std::max(max, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return max;
}

class Core;
// Drops a stopped server from the list of live ones.
void forget(const Core* core);

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }

  // Queues one line; false (and the connection closes) when the peer lags too far.
  bool send(const Json& message) {
    std::string line = to_line(message);
    line += '\n';
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      if (queued_ + line.size() > kMaxQueuedBytes) {
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        cv_.notify_all();
        return false;
      }
      queued_ += line.size();
      out_.push_back(std::move(line));
    }
    cv_.notify_all();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
    cv_.notify_all();
  }

  // The peer is done (or misbehaved): write what is queued, then close.
  void finish() {
    {
      std::lock_guard lock(mu_);
      finishing_ = true;
    }
    cv_.notify_all();
  }

  // Writer loop: drains the queue until closed.
  void write_loop() {
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return closed_ || finishing_ || !out_.empty(); });
        if (closed_) return;
        if (out_.empty()) {  // finishing, and everything is written
          lock.unlock();
          close();
          return;
        }
        line = std::move(out_.front());
        out_.pop_front();
        queued_ -= line.size();
      }
      size_t done = 0;
      while (done < line.size()) {
        ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close();
          return;
        }
        done += static_cast<size_t>(n);
      }
    }
  }

  bool wants(const std::string& event) {
    std::lock_guard lock(mu_);
    if (!subscribed_) return false;
    return all_events_ || events_.count(event) > 0;
  }
  void subscribe(std::set<std::string> events) {
    std::lock_guard lock(mu_);
    subscribed_ = true;
    all_events_ = events.empty();
    events_ = std::move(events);
  }
  void unsubscribe() {
    std::lock_guard lock(mu_);
    subscribed_ = false;
    events_.clear();
  }

  int fd() const { return fd_; }

 private:
  const int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  size_t queued_ = 0;
  bool closed_ = false;
  bool finishing_ = false;
  bool subscribed_ = false;
  bool all_events_ = false;
  std::set<std::string> events_;
};

class Core : public Server, public std::enable_shared_from_this<Core> {
 public:
  Core(AppHandle app, fs::path path, size_t max_line) : app_(std::move(app)), path_(std::move(path)), max_line_(max_line) {}
  ~Core() override {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  const fs::path& path() const override { return path_; }

  Result<void> open() {
    auto dir = ensure_private_dir(path_.parent_path());
    if (!dir) return dir;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path_.string()));
    std::memcpy(addr.sun_path, path_.c_str(), path_.native().size() + 1);

    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return fail(fmt::format("refusing {}: not a socket", path_.string()));
      if (auto fd = transport::connect(path_)) {
        ::close(*fd);
        return fail(fmt::format("another instance is listening on {}", path_.string()));
      }
      ::unlink(path_.c_str());  // stale socket of an instance that is gone
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail(fmt::format("socket: {}", errno_text(errno)));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return fail(fmt::format("bind {}: {}", path_.string(), errno_text(errno)));
    if (::chmod(path_.c_str(), 0600) != 0) {
      int e = errno;
      ::unlink(path_.c_str());
      return fail(fmt::format("chmod {}: {}", path_.string(), errno_text(e)));
    }
    if (::lstat(path_.c_str(), &st) == 0) socket_ino_ = st.st_ino;
    if (::listen(listen_fd_, 64) != 0) return fail(fmt::format("listen: {}", errno_text(errno)));
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(fmt::format("pipe: {}", errno_text(errno)));
    return {};
  }

  void run() {
    std::weak_ptr<Core> weak = shared_from_this();
    sink_ = app_.events().add_sink([weak](const EmittedEvent& ev) {
      if (auto self = weak.lock()) self->push_event(ev);
    });
    auto self = shared_from_this();
    spawn_thread([self] { self->accept_loop(); });
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    app_.events().remove_sink(sink_);
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    std::vector<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard lock(mu_);
      conns = conns_;
    }
    for (auto& c : conns) c->close();
    std::unique_lock lock(mu_);
    threads_cv_.wait(lock, [&] { return threads_ == 0; });
    lock.unlock();
    // Remove the socket file only if it is still ours.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == socket_ino_) ::unlink(path_.c_str());
    forget(this);
  }

 private:
  template <class F>
  void spawn_thread(F&& fn) {
    {
      std::lock_guard lock(mu_);
      ++threads_;
    }
    auto self = shared_from_this();
    std::thread([self, f = std::forward<F>(fn)]() mutable {
      f();
      std::lock_guard lock(self->mu_);
      if (--self->threads_ == 0) self->threads_cv_.notify_all();
    }).detach();
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (stopped_) return;
      if (n < 0) {
        if (errno == EINTR) continue;
        util::logf("ipc", "poll: {}", errno_text(errno));
        return;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);  // only this user's processes are served
        continue;
      }
      auto conn = std::make_shared<Connection>(fd);
      {
        std::lock_guard lock(mu_);
        if (stopped_) {
          conn->close();
          return;
        }
        conns_.push_back(conn);
      }
      auto owner = shared_from_this();
      spawn_thread([owner, conn] {
        conn->write_loop();
        std::lock_guard lock(owner->mu_);
        std::erase(owner->conns_, conn);
      });
      auto self = shared_from_this();
      spawn_thread([self, conn] {
        self->read_loop(conn);
        conn->finish();
      });
    }
  }

  void read_loop(const std::shared_ptr<Connection>& conn) {
    std::string buf;
    char chunk[65536];
    size_t scanned = 0;
    for (;;) {
      ssize_t n = ::recv(conn->fd(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (;;) {
        size_t nl = buf.find('\n', std::max(start, scanned));
        if (nl == std::string::npos) break;
        std::string_view line(buf.data() + start, nl - start);
        if (line.size() > max_line_) {
          conn->send(Json{{"id", nullptr}, {"error", "message too long"}});
          return;
        }
        if (!line.empty() && line != "\r") handle_line(conn, line);
        start = nl + 1;
        scanned = start;
      }
      buf.erase(0, start);
      scanned = buf.size();
      if (buf.size() > max_line_) {
        conn->send(Json{{"id", nullptr}, {"error", "message too long"}});
        return;
      }
    }
  }

  void handle_line(const std::shared_ptr<Connection>& conn, std::string_view line) {
    Json id = nullptr;
    try {
      if (nesting_depth(line) > kMaxDepth) {
        conn->send(Json{{"id", nullptr}, {"error", "invalid message: nested too deeply"}});
        return;
      }
      Json msg = Json::parse(line, nullptr, false);
      if (msg.is_discarded() || !msg.is_object()) {
        conn->send(Json{{"id", nullptr}, {"error", "invalid message: expected a JSON object"}});
        return;
      }
      if (msg.contains("id")) {
        id = msg["id"];
        if (!(id.is_number() || id.is_string() || id.is_null())) {
          conn->send(Json{{"id", nullptr}, {"error", "invalid message: id must be a number or a string"}});
          return;
        }
      }
      if (msg.contains("command"))
        handle_invoke(conn, id, msg);
      else if (msg.contains("platform"))
        handle_platform(conn, id, msg);
      else if (msg.contains("subscribe"))
        handle_subscribe(conn, id, msg["subscribe"]);
      else if (msg.contains("unsubscribe")) {
        conn->unsubscribe();
        conn->send(Json{{"id", id}, {"ok", nullptr}});
      } else {
        conn->send(Json{{"id", id}, {"error", "invalid message: expected command, platform or subscribe"}});
      }
    } catch (const std::exception& e) {
      conn->send(Json{{"id", id}, {"error", fmt::format("invalid message: {}", e.what())}});
    }
  }

  static Json reply_message(const Json& id, InvokeResponse&& r) {
    if (auto* j = std::get_if<Json>(&r)) return Json{{"id", id}, {"ok", std::move(*j)}};
    if (auto* b = std::get_if<Bytes>(&r)) return Json{{"id", id}, {"bytes", base64_encode(*b)}};
    return Json{{"id", id}, {"error", std::get<InvokeError>(r).message}};
  }

  void handle_invoke(const std::shared_ptr<Connection>& conn, const Json& id, const Json& msg) {
    const Json& cmd = msg["command"];
    if (!cmd.is_string() || cmd.get_ref<const std::string&>().empty() ||
        cmd.get_ref<const std::string&>().size() > kMaxCommand) {
      conn->send(Json{{"id", id}, {"error", "invalid message: command must be a non-empty string"}});
      return;
    }
    std::string window = "main";
    if (msg.contains("window") && !msg["window"].is_null()) {
      if (!msg["window"].is_string() || msg["window"].get_ref<const std::string&>().size() > kMaxLabel) {
        conn->send(Json{{"id", id}, {"error", "invalid message: window must be a window label"}});
        return;
      }
      window = msg["window"].get<std::string>();
    }
    Origin origin = Origin::Local;
    if (msg.contains("origin") && !msg["origin"].is_null()) {
      const Json& o = msg["origin"];
      if (o == "foreign" || o == "remote")
        origin = Origin::Remote;
      else if (o != "local") {
        conn->send(Json{{"id", id}, {"error", "invalid message: origin must be \"local\" or \"foreign\""}});
        return;
      }
    }
    InvokeBody body = Json::object();
    if (msg.contains("bytes")) {
      if (!msg["bytes"].is_string()) {
        conn->send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
        return;
      }
      auto b = base64_decode(msg["bytes"].get_ref<const std::string&>());
      if (!b) {
        conn->send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
        return;
      }
      body = std::move(*b);
    } else if (msg.contains("args")) {
      body = msg["args"];
    }

    auto [tx, rx] = oneshot<InvokeResponse>();
    // The reply is written when it arrives, from whichever thread sends it.
    std::weak_ptr<Connection> weak = conn;
    rx.set_waker([rx, weak, id]() {
      auto value = rx.try_recv();
      rx.set_waker(nullptr);  // breaks the receiver <-> waker cycle
      auto c = weak.lock();
      if (!c) return;
      if (value)
        c->send(reply_message(id, std::move(*value)));
      else
        c->send(Json{{"id", id}, {"error", "the command ended without a reply"}});
    });
    Invocation inv{cmd.get<std::string>(), std::move(body), std::move(window), origin, std::move(tx)};
    AppHandle app = app_;
    auto shared = std::make_shared<Invocation>(std::move(inv));
    bool posted = app_.main_loop().post([app, shared] { ipc_entry::handle(app, std::move(*shared)); });
    if (!posted) shared->reject("the application is not running");
  }

  void handle_platform(const std::shared_ptr<Connection>& conn, const Json& id, const Json& msg) {
    const Json& name = msg["platform"];
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      conn->send(Json{{"id", id}, {"error", "invalid message: platform must be an input name"}});
      return;
    }
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    AppHandle app = app_;
    std::weak_ptr<Connection> weak = conn;
    app_.runtime().spawn_detached([app, weak, id, input = name.get<std::string>(), args = std::move(args)] {
      Result<Json> r = fail("platform input failed");
      try {
        r = deliver_platform_input(app, input, args);
      } catch (const std::exception& e) {
        r = fail(fmt::format("platform input {}: {}", input, e.what()));
      }
      auto c = weak.lock();
      if (!c) return;
      if (r)
        c->send(Json{{"id", id}, {"ok", std::move(*r)}});
      else
        c->send(Json{{"id", id}, {"error", r.error()}});
    });
  }

  void handle_subscribe(const std::shared_ptr<Connection>& conn, const Json& id, const Json& list) {
    std::set<std::string> events;
    if (list.is_string()) {
      if (list != "*") events.insert(list.get<std::string>());
    } else if (list.is_array()) {
      for (const auto& e : list) {
        if (!e.is_string()) {
          conn->send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
          return;
        }
        events.insert(e.get<std::string>());
      }
    } else if (!list.is_boolean() || !list.get<bool>()) {
      conn->send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
      return;
    }
    conn->subscribe(std::move(events));
    conn->send(Json{{"id", id}, {"ok", nullptr}});
  }

  void push_event(const EmittedEvent& ev) {
    std::vector<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard lock(mu_);
      conns = conns_;
    }
    std::optional<Json> msg;
    for (auto& c : conns) {
      if (!c->wants(ev.name)) continue;
      if (!msg)
        msg = Json{{"event", ev.name}, {"payload", ev.payload}, {"target", ev.target ? Json(*ev.target) : Json(nullptr)}};
      c->send(*msg);
    }
  }

  AppHandle app_;
  const fs::path path_;
  const size_t max_line_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  ino_t socket_ino_ = 0;
  ListenerId sink_ = 0;
  std::atomic<bool> stopped_{false};

  std::mutex mu_;
  std::condition_variable threads_cv_;
  size_t threads_ = 0;
  std::vector<std::shared_ptr<Connection>> conns_;
};

// Live servers, stopped at process exit so their socket files go away.
struct Running {
  std::mutex mu;
  std::vector<std::shared_ptr<Core>> servers;
};
Running& running() {
  static Running* r = new Running;  // never destroyed: used from the exit handler
  return *r;
}

void forget(const Core* core) {
  std::vector<std::shared_ptr<Core>> gone;  // released outside the lock
  std::lock_guard lock(running().mu);
  auto& v = running().servers;
  for (auto it = v.begin(); it != v.end();) {
    if (it->get() == core) {
      gone.push_back(std::move(*it));
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void stop_all() {
  std::vector<std::shared_ptr<Core>> servers;
  {
    std::lock_guard lock(running().mu);
    servers.swap(running().servers);
  }
  for (auto& s : servers) s->stop();
}

Result<std::shared_ptr<Server>> start(const AppHandle& app, Options options) {
  fs::path path;
  if (options.path) {
    path = *options.path;
  } else {
    auto p = socket_path();
    if (!p) return fail(p.error());
    path = *p;
  }
  auto core = std::make_shared<Core>(app, path, options.max_line);
  if (auto r = core->open(); !r) return fail(r.error());
  core->run();
  {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stop_all); });
    std::lock_guard lock(running().mu);
    running().servers.push_back(core);
  }
  return std::static_pointer_cast<Server>(core);
}

}  // namespace korvale::fw::transport
