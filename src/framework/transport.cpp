#include "framework/transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/core.h>
#include <openssl/evp.h>

#include "framework/builtin_commands.hpp"
#include "framework/ipc_entry.hpp"
#include "framework/lifetime.hpp"
#include "framework/paths.hpp"
#include "util/log.hpp"
#include "util/base64.hpp"
#include "util/json_depth.hpp"
#include "util/json_read.hpp"

namespace korvale::fw::transport {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxDepth = 256;
constexpr size_t kReadChunk = 16 * 1024;
// A line longer than one chunk is read on in steps of this size.
constexpr size_t kLongRead = 512 * 1024;
constexpr size_t kKeepBuffer = 1u << 20;  // larger line buffers are released after use
// Longer lines are parsed on the runtime's blocking pool, so a large message
// never holds an I/O thread that other connections share.
constexpr size_t kParseElsewhere = 64 * 1024;
constexpr size_t kMaxLabel = 256;
constexpr size_t kMaxCommand = 256;

std::string errno_text(int e) { return std::strerror(e); }
}  // namespace

// -- helpers ----------------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> data) { return util::base64_encode(data); }

Result<Bytes> base64_decode(std::string_view text) { return util::base64_decode(text); }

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

// Deepest bracket nesting of a JSON text, strings skipped (the shared scan).
size_t nesting_depth(std::string_view text) { return util::json_text_depth(text, kMaxDepth); }

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;

// -- socket files this process owns --------------------------------------------------

struct OwnedSocket {
  fs::path path;
  ino_t ino = 0;
  int fd = -1;       // listening descriptor not yet taken by a server; -1 once adopted
};

struct SocketFiles {
  std::mutex mu;
  std::vector<OwnedSocket> owned;
};
SocketFiles& socket_files() {
  static SocketFiles* f = new SocketFiles;  // used from exit paths: never destroyed
  return *f;
}

// Unlinks `path` if it is still the socket we bound (same inode).
void unlink_if_ours(const fs::path& path, ino_t ino) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino) ::unlink(path.c_str());
}

void forget_socket_file(const fs::path& path, ino_t ino) {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  std::erase_if(f.owned, [&](const OwnedSocket& o) { return o.path == path && o.ino == ino; });
}

struct Bound {
  int fd = -1;
  ino_t ino = 0;
};

// Binds and listens on `path`, under an exclusive lock on "<dir>/ipc.lock" so
// that two processes never both take (or both replace) the socket. nullopt:
// another instance is live there.
Result<std::optional<Bound>> bind_socket(const fs::path& path) {
  auto dir = ensure_private_dir(path.parent_path());
  if (!dir) return fail(dir.error());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);

  fs::path lock_path = path.parent_path() / "ipc.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(fmt::format("open {}: {}", lock_path.string(), errno_text(errno)));
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }  // closing releases the lock
  } guard{lock_fd};
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fmt::format("lock {}: {}", lock_path.string(), errno_text(errno)));
  }

  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(fmt::format("refusing {}: not a socket", path.string()));
    if (auto fd = transport::connect(path)) {
      ::close(*fd);
      return std::optional<Bound>();
    }
    ::unlink(path.c_str());  // stale socket of an instance that is gone
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", errno_text(errno)));
  auto bail = [&](std::string what) -> Result<std::optional<Bound>> {
    int e = errno;
    ::close(fd);
    return fail(fmt::format("{}: {}", what, errno_text(e)));
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return bail("bind " + path.string());
  if (::chmod(path.c_str(), 0600) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return fail(fmt::format("chmod {}: {}", path.string(), errno_text(e)));
  }
  Bound b{fd, 0};
  if (::lstat(path.c_str(), &st) == 0) b.ino = st.st_ino;
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    unlink_if_ours(path, b.ino);
    ::close(fd);
    return fail(fmt::format("listen: {}", errno_text(e)));
  }
  return std::optional<Bound>(b);
}

Result<fs::path> resolve_path(const std::optional<fs::path>& given) {
  if (given) return *given;
  return socket_path();
}

void remember_socket_file(const fs::path& path, const Bound& b, bool keep_fd) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(remove_socket_files); });
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  f.owned.push_back(OwnedSocket{path, b.ino, keep_fd ? b.fd : -1});
}

// Takes a descriptor claimed earlier for `path`, if there is one.
std::optional<Bound> adopt_claimed(const fs::path& path) {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  for (auto& o : f.owned)
    if (o.path == path && o.fd >= 0) {
      Bound b{o.fd, o.ino};
      o.fd = -1;
      return b;
    }
  return std::nullopt;
}

// -- the server ------------------------------------------------------------------------

class Core;

// The server whose I/O thread this is, if any (each thread its own).
thread_local const Core* t_io_server = nullptr;

std::string line_of(const Json& message) {
  std::string line = to_line(message);
  line += '\n';
  return line;
}

Json reply_message(const Json& id, InvokeResponse&& r) {
  if (auto* j = std::get_if<Json>(&r)) return Json{{"id", id}, {"ok", std::move(*j)}};
  if (auto* b = std::get_if<Bytes>(&r)) return Json{{"id", id}, {"bytes", base64_encode(*b)}};
  return Json{{"id", id}, {"error", std::get<InvokeError>(r).message}};
}

// One connection. Everything but `wants`/`subscribe` runs on its strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Core* core, stream::socket socket, Strand strand);
  ~Session();

  void start() {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);  // writes first go straight out (see write_more)
    direct_writes_ = !ec;
    read_more();
  }

  // Thread-safe: queue an outgoing line (a reply if `completes_call`).
  void deliver(std::string line, bool completes_call);
  // Thread-safe: close from outside (server stop).
  void shutdown_from_outside();
  // Closes at once; only once no I/O thread runs.
  void close_now() { close(); }
  // Thread-safe: the global cap on calls in flight has room again.
  void resume_from_outside();

  bool wants(const std::string& event) {
    std::lock_guard lock(sub_mu_);
    return subscribed_ && (all_events_ || events_.count(event) > 0);
  }

 private:
  friend class Core;
  void read_more();
  void on_read(const boost::system::error_code& ec, size_t n);
  void process();
  bool may_take_line();
  // A message read from one line, or the error reply it gets.
  struct Parsed {
    std::optional<Json> message;
    std::string error;
  };
  static Parsed parse_line(std::string_view line);
  static Parsed parse_line(std::string&& line);  // gives the line up to the parser
  static Parsed parsed_message(std::optional<Json> msg);
  void handle_line(std::string_view line) { handle_parsed(parse_line(line)); }
  void handle_parsed(Parsed parsed);
  // Hands a long line to the blocking pool; this connection takes no further
  // line until it has been handled, so lines are handled in their order.
  // The line is inbuf_[start, nl); when it is handed on, it leaves inbuf_
  // (moved, not copied, when it starts the buffer) with its line feed.
  bool parse_elsewhere(size_t start, size_t nl);
  // Thread-safe: a line parsed off the I/O threads is handled on the strand.
  void parsed_elsewhere(Parsed parsed);
  void handle_invoke(const Json& id, Json& msg);
  void handle_platform(const Json& id, const Json& msg);
  void handle_subscribe(const Json& id, const Json& list);
  void send(const Json& message) {
    ++unsent_;
    enqueue(line_of(message));
  }
  // Queues a line already counted in unsent_.
  void enqueue(std::string line);
  // Takes the wire for the strand; false while another thread writes.
  bool own_wire();
  // Writes what the socket takes now, from another thread; answers how much.
  size_t send_now(std::string_view line);
  // On the strand, after a direct write: the rest of the line (if any) and
  // the call's completion.
  void after_direct(std::string rest, bool completes_call);
  void write_more();
  // The outbox's first unwritten bytes, as one gathered write takes them.
  std::vector<asio::const_buffer> front_buffers() const;
  // Drops `n` written bytes from the front of the outbox.
  void consume(size_t n);
  void on_write(const boost::system::error_code& ec, size_t n);
  void finish_if_done();
  void close();
  // A callback that hands a finished call's reply back to this session.
  std::function<void(std::string)> completer();

  Core* const core_;
  stream::socket socket_;
  Strand strand_;
  asio::steady_timer stall_timer_;
  std::shared_ptr<CallerScope> scope_ = std::make_shared<CallerScope>();

  std::array<char, kReadChunk> chunk_{};
  std::unique_ptr<char[]> long_chunk_;  // while a long line arrives
  char* read_into_ = nullptr;           // the buffer of the read in progress
  std::string inbuf_;
  size_t scanned_ = 0;  // inbuf_ holds no newline before this offset
  bool reading_ = false;
  bool peer_done_ = false;   // the peer closed its side: finish and close
  bool finishing_ = false;   // close once the output is written
  bool closed_ = false;
  bool waiting_global_ = false;
  bool parsing_ = false;  // a long line is being parsed off the I/O threads

  std::deque<std::string> outbox_;
  size_t outbox_bytes_ = 0;
  size_t front_written_ = 0;
  bool writing_ = false;
  bool direct_writes_ = false;  // the socket is non-blocking: write_more may write at once
  size_t inflight_ = 0;

  // Who writes to the socket: nobody, the strand (from its outbox), a thread
  // delivering a line itself, or nobody ever again (the socket is closed or
  // closing). A line is written by the thread that delivers it when nothing
  // else is waiting to be written, so a reply leaves at once, without a hop
  // to an I/O thread; lines of one thread keep their order either way.
  enum Wire : int { kFree, kStrand, kDirect, kShut };
  std::atomic<int> wire_{kFree};
  std::atomic<size_t> unsent_{0};  // lines handed to the strand and not yet written
  bool close_deferred_ = false;    // close() met a direct writer: the socket closes after it

  std::mutex sub_mu_;
  bool subscribed_ = false;
  bool all_events_ = false;
  std::set<std::string> events_;
};

class Core : public Server, public std::enable_shared_from_this<Core> {
 public:
  Core(const AppHandle& app, fs::path path, Options opts, Bound bound)
      : app_(app.downgrade()),
        path_(std::move(path)),
        opts_(std::move(opts)),
        socket_ino_(bound.ino),
        accept_strand_(asio::make_strand(ctx_)),
        acceptor_(ctx_),
        accept_timer_(accept_strand_),
        work_(asio::make_work_guard(ctx_)) {
    boost::system::error_code ec;
    acceptor_.assign(stream(), bound.fd, ec);
    if (ec) ::close(bound.fd);
  }
  ~Core() override { stop(); }

  const fs::path& path() const override { return path_; }
  const Options& options() const { return opts_; }

  Result<void> run() {
    if (!acceptor_.is_open()) return fail("the listening socket could not be used");
    std::weak_ptr<Core> weak = shared_from_this();
    if (auto app = app_.upgrade()) {
      sink_ = app->events().add_sink([weak](const EmittedEvent& ev) {
        if (auto self = weak.lock()) self->push_event(ev);
      });
      app->on_run_end([weak] {
        if (auto self = weak.lock()) self->stop();
      });
    }
    accept_next();
    auto app = app_.upgrade();
    if (!app) {
      stop();
      return fail("the application is not running");
    }
    // The application owns the I/O threads and joins them when its run
    // drains; each keeps the server alive until it has left the loop, so the
    // server is never torn down under a thread that still runs it.
    size_t n = std::max<size_t>(opts_.io_threads, 1);
    for (size_t i = 0; i < n; ++i) {
      {
        std::lock_guard lock(threads_mu_);
        ++threads_running_;
      }
      auto started = own_thread(*app, [self = shared_from_this()](std::stop_token token) mutable {
        auto core = std::move(self);
        core->io_thread(token);
      });
      if (!started) {
        bool none;
        {
          std::lock_guard lock(threads_mu_);
          none = --threads_running_ == 0;
        }
        if (none) {
          stop();
          return fail(fmt::format("cannot start the I/O thread: {}", started.error()));
        }
        break;
      }
    }
    return {};
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    if (auto app = app_.upgrade()) app->events().remove_sink(sink_);
    asio::post(accept_strand_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      accept_timer_.cancel();
      for (auto& s : live_sessions()) s->shutdown_from_outside();
    });
    work_.reset();
    // Called on one of the I/O threads (a reply that dropped the last other
    // hold of the server): that thread leaves the loop when it returns here.
    const size_t here = t_io_server == this ? 1 : 0;
    {
      // Sessions close within a moment; then the threads run out of work.
      std::unique_lock lock(threads_mu_);
      threads_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return threads_running_ <= here; });
    }
    ctx_.stop();
    {
      // They leave the loop at once now; the application joins them.
      std::unique_lock lock(threads_mu_);
      threads_cv_.wait(lock, [&] { return threads_running_ <= here; });
    }
    {
      // Sessions not closed in time go now, while the io_context still exists.
      std::map<uint64_t, std::shared_ptr<Session>> left;
      {
        std::lock_guard lock(sessions_mu_);
        left.swap(sessions_);
      }
      for (auto& [id, s] : left) s->close_now();
    }
    unlink_if_ours(path_, socket_ino_);
    forget_socket_file(path_, socket_ino_);
    forget_server(this);
  }

  ServerStats stats() const override {
    ServerStats s;
    {
      std::lock_guard lock(sessions_mu_);
      s.connections = sessions_.size();
    }
    s.inflight = inflight_total_.load();
    s.queued_bytes = outbox_total_.load();
    std::lock_guard lock(threads_mu_);
    s.io_threads = threads_running_;
    return s;
  }

  std::optional<AppHandle> app() const { return app_.upgrade(); }
  bool stopped() const { return stopped_.load(); }

  // Accounting shared by every session.
  std::atomic<size_t> inflight_total_{0};
  std::atomic<size_t> outbox_total_{0};

  bool global_room() const { return inflight_total_.load() < opts_.max_inflight_total; }
  void wait_for_room(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(waiters_mu_);
    waiters_.push_back(s);
  }
  // A call finished somewhere: wake sessions held back by the global cap.
  void call_finished() {
    if (--inflight_total_ >= opts_.max_inflight_total) return;
    std::vector<std::weak_ptr<Session>> ws;
    {
      std::lock_guard lock(waiters_mu_);
      if (waiters_.empty()) return;
      ws.swap(waiters_);
    }
    for (auto& w : ws)
      if (auto s = w.lock()) s->resume_from_outside();
  }

  void session_closed(const Session* s) {
    std::lock_guard lock(sessions_mu_);
    std::erase_if(sessions_, [s](auto& kv) { return kv.second.get() == s; });
  }

 private:
  static void forget_server(const Core* core);

  void io_thread(const std::stop_token& token) {
    t_io_server = this;
    // The application's drain stops the server even when it was never
    // stopped before (an application that never ran).
    std::stop_callback on_drain(token, [this] { stop(); });
    for (;;) {
      try {
        ctx_.run();
        break;
      } catch (const std::exception& e) {
        util::logf("ipc", "I/O thread: {}", e.what());
      }
    }
    // Counted out while the callback above still exists: a stop running in
    // it waits for this, and the callback's end waits for that stop.
    std::lock_guard lock(threads_mu_);
    if (--threads_running_ == 0) threads_cv_.notify_all();
  }

  std::vector<std::shared_ptr<Session>> live_sessions() const {
    std::vector<std::shared_ptr<Session>> out;
    std::lock_guard lock(sessions_mu_);
    for (auto& [id, s] : sessions_) out.push_back(s);
    return out;
  }

  void accept_next() {
    if (stopped_) return;
    acceptor_.async_accept(asio::bind_executor(accept_strand_, [this](const boost::system::error_code& ec,
                                                                     stream::socket sock) {
      if (ec == asio::error::operation_aborted || stopped_) return;
      if (ec) {
        int e = ec.value();
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
          // Out of descriptors or memory: wait instead of spinning on accept.
          if (!backing_off_) util::logf("ipc", "accept: {}; pausing new connections", ec.message());
          backing_off_ = true;
          accept_timer_.expires_after(std::chrono::milliseconds(200));
          accept_timer_.async_wait(asio::bind_executor(accept_strand_, [this](const boost::system::error_code& tec) {
            if (!tec) accept_next();
          }));
          return;
        }
        accept_next();
        return;
      }
      backing_off_ = false;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        boost::system::error_code ignored;
        sock.close(ignored);  // only this user's processes are served
        accept_next();
        return;
      }
      auto session = std::make_shared<Session>(this, std::move(sock), asio::make_strand(ctx_));
      {
        std::lock_guard lock(sessions_mu_);
        sessions_.emplace(next_session_++, session);
      }
      asio::post(session->strand_, [session] { session->start(); });
      accept_next();
    }));
  }

  void push_event(const EmittedEvent& ev) {
    if (stopped_) return;
    std::optional<std::string> line;
    for (auto& s : live_sessions()) {
      if (!s->wants(ev.name)) continue;
      if (!line)
        line = line_of(Json{{"event", ev.name}, {"payload", ev.payload},
                            {"target", ev.target ? Json(*ev.target) : Json(nullptr)}});
      s->deliver(*line, false);
    }
  }

  // Declared before the io_context: sessions destroyed with its queued
  // handlers still reach these. The server owns each session until it closes
  // (a session held back by its limits has no I/O pending to keep it).
  mutable std::mutex sessions_mu_;
  std::map<uint64_t, std::shared_ptr<Session>> sessions_;
  uint64_t next_session_ = 1;
  std::mutex waiters_mu_;
  std::vector<std::weak_ptr<Session>> waiters_;
  mutable std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  size_t threads_running_ = 0;

  WeakAppHandle app_;
  const fs::path path_;
  const Options opts_;
  const ino_t socket_ino_;
  ListenerId sink_ = 0;
  std::atomic<bool> stopped_{false};
  bool backing_off_ = false;

  asio::io_context ctx_;
  Strand accept_strand_;
  stream::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

// -- session ---------------------------------------------------------------------

Session::Session(Core* core, stream::socket socket, Strand strand)
    : core_(core), socket_(std::move(socket)), strand_(std::move(strand)), stall_timer_(strand_) {}

Session::~Session() {
  core_->outbox_total_ -= outbox_bytes_;
  scope_->close();
}

void Session::deliver(std::string line, bool completes_call) {
  auto self = shared_from_this();
  int free = kFree;
  if (unsent_.load() == 0 && wire_.compare_exchange_strong(free, kDirect)) {
    const size_t sent = unsent_.load() == 0 ? send_now(line) : 0;
    if (sent == line.size()) {
      wire_.store(kFree);
      line.clear();
    } else {
      line.erase(0, sent);
      ++unsent_;  // the strand takes the rest over, with the wire
    }
    asio::post(strand_, [self, rest = std::move(line), completes_call]() mutable {
      self->after_direct(std::move(rest), completes_call);
    });
    return;
  }
  ++unsent_;
  asio::post(strand_, [self, line = std::move(line), completes_call]() mutable {
    if (completes_call) --self->inflight_;
    if (!self->closed_)
      self->enqueue(std::move(line));
    else
      --self->unsent_;
    self->process();
    self->finish_if_done();
  });
}

size_t Session::send_now(std::string_view line) {
  const int fd = socket_.native_handle();
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full, or failed: the strand writes the rest and meets the error
    }
  }
  return done;
}

void Session::after_direct(std::string rest, bool completes_call) {
  if (completes_call) --inflight_;
  const bool handed = !rest.empty();
  if (closed_) {
    if (handed) --unsent_;
    if (close_deferred_) {
      close_deferred_ = false;
      wire_.store(kShut);
      boost::system::error_code ec;
      socket_.close(ec);
    }
    return;
  }
  if (handed) {
    // A line partly written comes first: its bytes must not be interleaved.
    wire_.store(kStrand);
    outbox_bytes_ += rest.size();
    core_->outbox_total_ += rest.size();
    outbox_.push_front(std::move(rest));
    front_written_ = 0;
  }
  write_more();  // lines queued meanwhile waited for the wire
  process();
  finish_if_done();
}

bool Session::own_wire() {
  int w = wire_.load();
  while (w == kFree && !wire_.compare_exchange_weak(w, kStrand)) {
  }
  return w == kFree || w == kStrand;
}

void Session::shutdown_from_outside() {
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->close(); });
}

void Session::resume_from_outside() {
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    self->waiting_global_ = false;
    self->process();
  });
}

std::function<void(std::string)> Session::completer() {
  std::weak_ptr<Session> weak = shared_from_this();
  std::weak_ptr<Core> core = core_->weak_from_this();
  return [weak, core](std::string line) {
    auto c = core.lock();
    if (!c) return;
    if (auto s = weak.lock(); s && !c->stopped()) s->deliver(std::move(line), true);
    c->call_finished();
  };
}

bool Session::may_take_line() {
  const Options& o = core_->options();
  if (closed_ || finishing_ || parsing_) return false;
  if (outbox_bytes_ >= o.outbox_pause) return false;
  if (inflight_ >= o.max_inflight_per_connection) return false;
  if (!core_->global_room()) {
    if (!waiting_global_) {
      waiting_global_ = true;
      core_->wait_for_room(shared_from_this());
    }
    return false;
  }
  return true;
}

void Session::read_more() {
  if (reading_ || closed_ || finishing_ || peer_done_) return;
  reading_ = true;
  auto self = shared_from_this();
  // Part of a long line is waiting: read the rest in fewer, larger steps.
  size_t size = chunk_.size();
  read_into_ = chunk_.data();
  if (inbuf_.size() >= kReadChunk) {
    if (!long_chunk_) long_chunk_ = std::make_unique<char[]>(kLongRead);
    read_into_ = long_chunk_.get();
    size = kLongRead;
  } else {
    long_chunk_.reset();
  }
  socket_.async_read_some(asio::buffer(read_into_, size),
                          asio::bind_executor(strand_, [self](const boost::system::error_code& ec, size_t n) {
                            self->on_read(ec, n);
                          }));
}

void Session::on_read(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) {
    peer_done_ = true;
    if (ec != asio::error::eof) {
      close();
      return;
    }
    process();
    finish_if_done();
    return;
  }
  inbuf_.append(read_into_, n);
  process();
}

// Takes complete lines while the limits allow, then reads on when there is
// room and nothing complete is waiting.
void Session::process() {
  const size_t max_line = core_->options().max_line;
  size_t start = 0;
  bool blocked = false;
  while (true) {
    if (closed_ || finishing_) break;
    size_t nl = inbuf_.find('\n', std::max(start, scanned_));
    if (nl == std::string::npos) {
      scanned_ = inbuf_.size();
      break;
    }
    std::string_view line(inbuf_.data() + start, nl - start);
    if (line.size() > max_line) {
      send(Json{{"id", nullptr}, {"error", "message too long"}});
      finishing_ = true;
      break;
    }
    if (!may_take_line()) {
      scanned_ = nl;  // the line at `start` is complete; resume there
      blocked = true;
      break;
    }
    if (line.size() > kParseElsewhere && parse_elsewhere(start, nl)) {
      start = 0;
      scanned_ = 0;
      blocked = true;
      break;
    }
    if (!line.empty() && line != "\r") handle_line(line);
    start = nl + 1;
    scanned_ = start;
  }
  if (start > 0 && start <= inbuf_.size()) {
    inbuf_.erase(0, start);
    scanned_ = scanned_ >= start ? scanned_ - start : 0;
  }
  if (!finishing_ && !closed_ && inbuf_.size() > max_line && inbuf_.find('\n') == std::string::npos) {
    send(Json{{"id", nullptr}, {"error", "message too long"}});
    finishing_ = true;
  }
  if (inbuf_.capacity() > kKeepBuffer && inbuf_.size() < kKeepBuffer / 4) std::string(inbuf_).swap(inbuf_);
  if (finishing_ || closed_) {
    inbuf_.clear();
    inbuf_.shrink_to_fit();
    finish_if_done();
    return;
  }
  if (!blocked && may_take_line()) read_more();
}

Session::Parsed Session::parsed_message(std::optional<Json> msg) {
  if (!msg || !msg->is_object()) return {std::nullopt, "invalid message: expected a JSON object"};
  return {std::move(msg), {}};
}

Session::Parsed Session::parse_line(std::string_view line) {
  if (nesting_depth(line) > kMaxDepth) return {std::nullopt, "invalid message: nested too deeply"};
  return parsed_message(util::parse_json_linear(line));
}

Session::Parsed Session::parse_line(std::string&& line) {
  if (nesting_depth(line) > kMaxDepth) return {std::nullopt, "invalid message: nested too deeply"};
  return parsed_message(util::parse_json_linear(std::move(line)));
}

bool Session::parse_elsewhere(size_t start, size_t nl) {
  auto app = core_->app();
  if (!app) return false;
  // Hands the outcome back on the strand, also when the task is dropped unrun.
  struct Job {
    std::shared_ptr<Session> session;
    std::string line;
    std::optional<Parsed> parsed;
    ~Job() {
      if (session)
        session->parsed_elsewhere(parsed ? std::move(*parsed) : Parsed{std::nullopt, "the application is not running"});
    }
  };
  auto job = std::make_shared<Job>();
  job->session = shared_from_this();
  if (start == 0) {
    std::string rest = inbuf_.substr(nl + 1);
    job->line = std::move(inbuf_);
    job->line.resize(nl);
    inbuf_ = std::move(rest);
  } else {
    job->line.assign(inbuf_, start, nl - start);
    inbuf_.erase(0, nl + 1);
  }
  parsing_ = true;
  ++inflight_;
  app->runtime().spawn_blocking_detached([job] {
    try {
      job->parsed = parse_line(std::move(job->line));
    } catch (const std::exception& e) {
      job->parsed = Parsed{std::nullopt, fmt::format("invalid message: {}", e.what())};
    }
    job->line = {};
  });
  return true;
}

void Session::parsed_elsewhere(Parsed parsed) {
  auto self = shared_from_this();
  asio::post(strand_, [self, parsed = std::move(parsed)]() mutable {
    self->parsing_ = false;
    --self->inflight_;
    if (!self->closed_ && !self->finishing_) self->handle_parsed(std::move(parsed));
    self->process();
    self->finish_if_done();
  });
}

void Session::handle_parsed(Parsed parsed) {
  Json id = nullptr;
  try {
    if (!parsed.message) {
      send(Json{{"id", nullptr}, {"error", std::move(parsed.error)}});
      return;
    }
    Json& msg = *parsed.message;
    if (msg.contains("id")) {
      id = msg["id"];
      if (!(id.is_number() || id.is_string() || id.is_null())) {
        send(Json{{"id", nullptr}, {"error", "invalid message: id must be a number or a string"}});
        return;
      }
    }
    if (msg.contains("command"))
      handle_invoke(id, msg);
    else if (msg.contains("platform"))
      handle_platform(id, msg);
    else if (msg.contains("subscribe"))
      handle_subscribe(id, msg["subscribe"]);
    else if (msg.contains("unsubscribe")) {
      {
        std::lock_guard lock(sub_mu_);
        subscribed_ = false;
        events_.clear();
      }
      send(Json{{"id", id}, {"ok", nullptr}});
    } else {
      send(Json{{"id", id}, {"error", "invalid message: expected command, platform or subscribe"}});
    }
  } catch (const std::exception& e) {
    send(Json{{"id", id}, {"error", fmt::format("invalid message: {}", e.what())}});
  }
}

void Session::handle_invoke(const Json& id, Json& msg) {
  const Json& cmd = msg["command"];
  if (!cmd.is_string() || cmd.get_ref<const std::string&>().empty() ||
      cmd.get_ref<const std::string&>().size() > kMaxCommand) {
    send(Json{{"id", id}, {"error", "invalid message: command must be a non-empty string"}});
    return;
  }
  std::string window = "main";
  if (msg.contains("window") && !msg["window"].is_null()) {
    if (!msg["window"].is_string() || msg["window"].get_ref<const std::string&>().size() > kMaxLabel) {
      send(Json{{"id", id}, {"error", "invalid message: window must be a window label"}});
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
      send(Json{{"id", id}, {"error", "invalid message: origin must be \"local\" or \"foreign\""}});
      return;
    }
  }
  InvokeBody body = Json::object();
  if (msg.contains("bytes")) {
    if (!msg["bytes"].is_string()) {
      send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
      return;
    }
    auto b = base64_decode(msg["bytes"].get_ref<const std::string&>());
    if (!b) {
      send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
      return;
    }
    body = std::move(*b);
  } else if (msg.contains("args")) {
    body = std::move(msg["args"]);  // a scene of megabytes is not copied
  }
  auto app = core_->app();
  if (!app) {
    send(Json{{"id", id}, {"error", "the application is not running"}});
    return;
  }

  auto [tx, rx] = oneshot<InvokeResponse>();
  // The reply is serialised on whichever thread sends it, then queued here.
  auto complete = completer();
  rx.set_waker([rx, complete, id]() {
    auto value = rx.try_recv();
    rx.set_waker(nullptr);  // breaks the receiver <-> waker cycle
    if (value)
      complete(line_of(reply_message(id, std::move(*value))));
    else
      complete(line_of(Json{{"id", id}, {"error", "the command ended without a reply"}}));
  });
  ++inflight_;
  ++core_->inflight_total_;
  Invocation inv{cmd.get<std::string>(), std::move(body), std::move(window), origin, std::move(tx), scope_};
  ipc_entry::submit(*app, std::move(inv));
}

void Session::handle_platform(const Json& id, const Json& msg) {
  const Json& name = msg["platform"];
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
    send(Json{{"id", id}, {"error", "invalid message: platform must be an input name"}});
    return;
  }
  auto app = core_->app();
  if (!app) {
    send(Json{{"id", id}, {"error", "the application is not running"}});
    return;
  }
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  ++inflight_;
  ++core_->inflight_total_;
  // Completes the call even when the task is dropped unrun (runtime shut down).
  struct Done {
    std::function<void(std::string)> complete;
    Json id;
    bool sent = false;
    ~Done() {
      if (!sent) complete(line_of(Json{{"id", id}, {"error", "the application is not running"}}));
    }
  };
  auto done = std::make_shared<Done>();
  done->complete = completer();
  done->id = id;
  app->runtime().spawn_detached([app = *app, done, input = name.get<std::string>(), args = std::move(args)] {
    Result<Json> r = fail("platform input failed");
    try {
      r = deliver_platform_input(app, input, args);
    } catch (const std::exception& e) {
      r = fail(fmt::format("platform input {}: {}", input, e.what()));
    }
    done->sent = true;
    if (r)
      done->complete(line_of(Json{{"id", done->id}, {"ok", std::move(*r)}}));
    else
      done->complete(line_of(Json{{"id", done->id}, {"error", r.error()}}));
  });
}

void Session::handle_subscribe(const Json& id, const Json& list) {
  std::set<std::string> events;
  if (list.is_string()) {
    if (list != "*") events.insert(list.get<std::string>());
  } else if (list.is_array()) {
    for (const auto& e : list) {
      if (!e.is_string()) {
        send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
        return;
      }
      events.insert(e.get<std::string>());
    }
  } else if (!list.is_boolean() || !list.get<bool>()) {
    send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
    return;
  }
  {
    std::lock_guard lock(sub_mu_);
    subscribed_ = true;
    all_events_ = events.empty();
    events_ = std::move(events);
  }
  send(Json{{"id", id}, {"ok", nullptr}});
}

void Session::enqueue(std::string line) {
  if (closed_) {
    --unsent_;
    return;
  }
  const Options& o = core_->options();
  // A peer that does not read its output is cut off before it costs too much.
  if (outbox_bytes_ > 0 && (outbox_bytes_ + line.size() > o.outbox_limit ||
                            core_->outbox_total_.load() + line.size() > o.outbox_total_limit)) {
    util::logf("ipc", "closing a connection that does not read its replies ({} bytes waiting)", outbox_bytes_);
    --unsent_;
    close();
    return;
  }
  outbox_bytes_ += line.size();
  core_->outbox_total_ += line.size();
  outbox_.push_back(std::move(line));
  write_more();
}

std::vector<asio::const_buffer> Session::front_buffers() const {
  std::vector<asio::const_buffer> bufs;
  size_t total = 0;
  for (size_t i = 0; i < outbox_.size() && bufs.size() < 64 && total < (1u << 20); ++i) {
    size_t skip = i == 0 ? front_written_ : 0;
    bufs.emplace_back(outbox_[i].data() + skip, outbox_[i].size() - skip);
    total += outbox_[i].size() - skip;
  }
  return bufs;
}

void Session::consume(size_t n) {
  size_t freed = 0;
  while (n > 0 && !outbox_.empty()) {
    size_t left = outbox_.front().size() - front_written_;
    if (n >= left) {
      n -= left;
      freed += outbox_.front().size();
      outbox_.pop_front();
      front_written_ = 0;
      --unsent_;
    } else {
      front_written_ += n;
      n = 0;
    }
  }
  outbox_bytes_ -= freed;
  core_->outbox_total_ -= freed;
}

void Session::write_more() {
  if (writing_ || closed_ || outbox_.empty() || !own_wire()) return;
  // What the socket takes at once is written here and now (the socket never
  // blocks): a reply then costs one system call, with no completion handler
  // and no stall timer. Only output the peer has not made room for waits.
  while (direct_writes_ && !outbox_.empty()) {
    boost::system::error_code ec;
    const size_t n = socket_.write_some(front_buffers(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      close();
      return;
    }
    consume(n);
  }
  if (outbox_.empty()) {
    wire_.store(kFree);
    return;
  }
  auto bufs = front_buffers();
  writing_ = true;
  auto self = shared_from_this();
  stall_timer_.expires_after(core_->options().stall_timeout);
  stall_timer_.async_wait(asio::bind_executor(strand_, [self](const boost::system::error_code& ec) {
    if (ec || self->closed_ || !self->writing_) return;
    if (self->stall_timer_.expiry() > std::chrono::steady_clock::now()) return;  // re-armed since
    util::logf("ipc", "closing a connection that took no output for {} ms",
               self->core_->options().stall_timeout.count());
    self->close();
  }));
  socket_.async_write_some(bufs, asio::bind_executor(strand_, [self](const boost::system::error_code& ec, size_t n) {
                             self->on_write(ec, n);
                           }));
}

void Session::on_write(const boost::system::error_code& ec, size_t n) {
  writing_ = false;
  if (closed_) return;
  if (ec) {
    close();
    return;
  }
  stall_timer_.cancel();
  consume(n);
  if (outbox_.empty()) wire_.store(kFree);
  write_more();
  process();  // room again: take the lines held back
  finish_if_done();
}

void Session::finish_if_done() {
  if (closed_ || writing_ || !outbox_.empty()) return;
  if (finishing_ || (peer_done_ && inflight_ == 0 && inbuf_.find('\n') == std::string::npos)) close();
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  stall_timer_.cancel();
  socket_.shutdown(stream::socket::shutdown_both, ec);
  int w = wire_.load();
  while (w != kDirect && !wire_.compare_exchange_weak(w, kShut)) {
  }
  if (w == kDirect)
    close_deferred_ = true;  // a thread is writing: after_direct closes the socket
  else
    socket_.close(ec);
  core_->outbox_total_ -= outbox_bytes_;
  outbox_bytes_ = 0;
  unsent_ -= outbox_.size();
  outbox_.clear();
  // The line buffer stays: `process` may be reading it up the stack; it is
  // released there (or with the session).
  core_->session_closed(this);
  scope_->close();  // page listeners and the like end with the connection
}

// -- live servers ---------------------------------------------------------------------

struct Running {
  std::mutex mu;
  std::vector<std::shared_ptr<Core>> servers;
};
Running& running() {
  static Running* r = new Running;  // never destroyed: used from the exit handler
  return *r;
}

void Core::forget_server(const Core* core) {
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

void remove_socket_files() {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  for (auto& o : f.owned) unlink_if_ours(o.path, o.ino);
}

Result<Claim> claim(std::optional<fs::path> given) {
  auto path = resolve_path(given);
  if (!path) return fail(path.error());
  auto bound = bind_socket(*path);
  if (!bound) return fail(bound.error());
  if (!*bound) return Claim::OtherInstance;
  remember_socket_file(*path, **bound, true);
  return Claim::Claimed;
}

Result<std::shared_ptr<Server>> start(const AppHandle& app, Options options) {
  auto path = resolve_path(options.path);
  if (!path) return fail(path.error());
  Bound bound;
  if (auto claimed = adopt_claimed(*path)) {
    bound = *claimed;
  } else {
    auto b = bind_socket(*path);
    if (!b) return fail(b.error());
    if (!*b) return fail(fmt::format("another instance is listening on {}", path->string()));
    bound = **b;
    remember_socket_file(*path, bound, false);
  }
  auto core = std::make_shared<Core>(app, *path, std::move(options), bound);
  {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(stop_all); });
    std::lock_guard lock(running().mu);
    running().servers.push_back(core);
  }
  if (auto r = core->run(); !r) return fail(r.error());
  return std::static_pointer_cast<Server>(core);
}

}  // namespace korvale::fw::transport
