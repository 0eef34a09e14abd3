#include "framework/agent_server/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "util/log.hpp"

namespace korvale::agent_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Listener> bind_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // Reusable, so the TIME_WAIT of our own closed connections does not hold
  // the port after a stop or a restart; Linux still refuses a port another
  // socket listens on. Never SO_REUSEPORT: that would let two listeners share it.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  sockaddr_in got{};
  socklen_t len = sizeof got;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) != 0) {
    int e = errno;
    ::close(fd);
    return fail(std::string("local_addr: ") + std::strerror(e));
  }
  return Listener(fd, ntohs(got.sin_port));
}

namespace {

class Session;

bool out_of_descriptors(const error_code& ec) {
  int e = ec.value();
  return ec.category() == boost::system::system_category() &&
         (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM);
}

}  // namespace

// Sessions point at the Impl without owning it: the I/O thread and every
// handler task hold a reference, so no session outlives it, and sessions
// still queued when the context stops are destroyed with it.
struct HttpServer::Impl {
  // Touched on the I/O thread only (declared before `ioc` so they outlive
  // the sessions the context destroys).
  bool draining = false;
  bool backing_off = false;
  bool io_ended = false;  // the context has stopped running (and `parked` may be gone)
  std::unordered_set<Session*> sessions;
  std::size_t trusted = 0;         // sessions admitted past a header
  std::uint64_t next_seq = 0;      // order of acceptance
  std::uint64_t idle_clock = 0;    // order of going idle
  std::atomic<std::size_t> open{0};

  Handler handler;
  Spawner spawn;
  Options options;
  std::function<void()> on_finished;
  std::weak_ptr<Impl> self;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool done = false;
  bool listening = true;  // until the acceptor is closed

  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_pause{ioc};
  // A newcomer accepted while every unadmitted place is in its grace: it
  // waits here (and the rest in the backlog) until a place can be had.
  std::optional<tcp::socket> parked;
  asio::steady_timer room_wait{ioc};

  // The places of connections not admitted yet, and of admitted ones.
  std::size_t pending_places() const {
    return std::clamp<std::size_t>(options.max_unauthenticated, 1, std::max<std::size_t>(options.max_connections, 2) - 1);
  }
  std::size_t trusted_places() const {
    return std::max<std::size_t>(options.max_connections, 2) - pending_places();
  }

  void accept();
  void admit(tcp::socket socket);
  // A place among the unadmitted connections was given up.
  void place_freed();
  void retry_parked();
  // Makes room for `s` among the admitted connections; false when every
  // admitted one is busy.
  bool promote(Session* s);
  void close_acceptor();
  void begin_drain();
  void run();
};

namespace {

constexpr std::size_t kKeepBuffer = 64 * 1024;
// Bodies of refused requests up to this size are read (and dropped) to keep the connection.
constexpr std::size_t kSmallBody = 64 * 1024;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl* server, tcp::socket socket)
      : server_(server), seq_(++server->next_seq), socket_(std::move(socket)), timer_(server_->ioc) {
    server_->sessions.insert(this);
    server_->open.fetch_add(1);
  }
  ~Session() { detach(); }

  void start() { read_header(); }

  std::uint64_t seq() const { return seq_; }
  std::uint64_t idle_since() const { return idle_since_; }
  bool trusted() const { return trusted_; }
  // Still waiting for (or reading) a request header, and since when.
  bool awaiting_header() const { return awaiting_header_; }
  std::chrono::steady_clock::time_point awaiting_since() const { return awaiting_since_; }
  void make_trusted() {
    trusted_ = true;
    ++server_->trusted;
    server_->place_freed();
  }

  // The server began to drain: an idle connection gets `drain_idle` more.
  void drain() {
    if (idle_) arm(server_->options.drain_idle);
  }

  // Waiting for a further request on a kept-alive connection.
  bool idle() const { return idle_; }
  // Closed at once to make room, whatever it was doing; it no longer
  // counts from here on.
  void evict() {
    idle_ = false;
    lingering_ = false;
    close();
  }
  // The context has stopped for good: no handler runs again.
  void abandon() {
    error_code ignore;
    timer_.cancel();
    socket_.close(ignore);
  }

 private:
  void arm(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) return;  // re-armed or cancelled
      if (self->reading_) {
        error_code ignore;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignore);
        self->socket_.close(ignore);
      }
    });
  }

  // Between requests: wait for the first byte of the next one, then give
  // the header its own deadline.
  void await_next() {
    if (buffer_.size() > 0) return read_header();
    idle_ = true;
    idle_since_ = ++server_->idle_clock;
    reading_ = true;
    arm(server_->draining ? server_->options.drain_idle : server_->options.idle_timeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      bool was_idle = std::exchange(self->idle_, false);
      if (ec || !was_idle) return self->close();
      self->read_header();
    });
  }

  void read_header() {
    parser_.emplace();
    parser_->body_limit(server_->options.body_limit);
    parser_->header_limit(64 * 1024);
    reading_ = true;
    awaiting_header_ = true;
    awaiting_since_ = std::chrono::steady_clock::now();
    const auto limit = trusted_ ? server_->options.header_timeout : server_->options.unauthenticated_header_timeout;
    arm(server_->draining ? std::min(server_->options.drain_idle, limit) : limit);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(const error_code& ec) {
    reading_ = false;
    awaiting_header_ = false;
    timer_.cancel();
    if (ec == http::error::body_limit) return refuse_body();
    if (ec) return close();
    const auto& msg = parser_->get();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    const bool has_body = !parser_->is_done();
    const bool keep = msg.keep_alive();
    // A header with the credentials admits its connection, if there is room.
    if (!trusted_ && vouched(req) && !server_->promote(this)) {
      if (has_body) lingering_ = true;
      return write(HttpResponse{503, {}, {}}, false);
    }
    if (server_->options.screen) {
      std::optional<HttpResponse> early;
      try {
        early = server_->options.screen(req);
      } catch (const std::exception& e) {
        util::logf("mcp", "request failed: {} {}: {}", req.method, req.target, e.what());
        early = HttpResponse{500, {}, {}};
      }
      if (early) {
        // A small announced body is read and dropped, so the connection can
        // carry the next request; a larger or chunked one is never read and
        // the connection closes after the answer.
        auto length = parser_->content_length();
        if (has_body && length && *length <= kSmallBody) {
          reading_ = true;
          arm(server_->options.body_timeout);
          http::async_read(socket_, buffer_, *parser_,
                           [self = shared_from_this(), r = std::move(*early), keep](const error_code& ec,
                                                                                     std::size_t) mutable {
                             self->reading_ = false;
                             self->timer_.cancel();
                             if (ec) return self->close();
                             self->parser_.reset();
                             self->write(std::move(r), keep);
                           });
          return;
        }
        if (has_body) lingering_ = true;
        return write(std::move(*early), keep && !has_body);
      }
    }
    if (!has_body) return dispatch(std::move(req), keep);
    reading_ = true;
    arm(server_->options.body_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this(), req = std::move(req), keep](const error_code& ec, std::size_t) mutable {
                       self->on_body(ec, std::move(req), keep);
                     });
  }

  bool vouched(const HttpRequest& head) {
    if (!server_->options.admits) return true;
    try {
      return server_->options.admits(head);
    } catch (const std::exception& e) {
      util::logf("mcp", "request failed: {} {}: {}", head.method, head.target, e.what());
      return false;
    }
  }

  void on_body(const error_code& ec, HttpRequest req, bool keep) {
    reading_ = false;
    timer_.cancel();
    if (ec == http::error::body_limit) return refuse_body();
    if (ec) return close();
    req.body = std::move(parser_->get().body());
    parser_.reset();
    dispatch(std::move(req), keep);
  }

  void refuse_body() {
    parser_.reset();
    HttpResponse r;
    r.status = 413;
    r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    r.body = "Failed to buffer the request body: length limit exceeded";
    lingering_ = true;
    write(std::move(r), false);
  }

  void dispatch(HttpRequest req, bool keep) {
    parser_.reset();
    if (buffer_.capacity() > kKeepBuffer && buffer_.size() == 0) buffer_.shrink_to_fit();
    // The handler may block: it runs on a worker, and the answer comes back here.
    auto work = asio::make_work_guard(server_->ioc);
    auto owner = owner_of_server();
    server_->spawn([self = shared_from_this(), owner, req = std::move(req), keep, work]() mutable {
      HttpResponse resp;
      try {
        resp = owner->handler(req);
      } catch (const std::exception& e) {
        util::logf("mcp", "request failed: {} {}: {}", req.method, req.target, e.what());
        resp = HttpResponse{500, {}, {}};
      } catch (...) {
        util::logf("mcp", "request failed: {} {}", req.method, req.target);
        resp = HttpResponse{500, {}, {}};
      }
      req = {};
      // The session's reference moves to the I/O thread with the answer: a
      // session is only ever destroyed there (or with the context), never on
      // this worker while the I/O thread walks the session set.
      asio::post(owner->ioc, [self = std::move(self), resp = std::move(resp), keep]() mutable {
        self->write(std::move(resp), keep);
      });
      // The guard goes before the server it points into.
      work.reset();
      owner.reset();
    });
  }

  void write(HttpResponse r, bool keep) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), 11);
    for (auto& h : r.headers) res->set(h.name, h.value);
    res->body() = std::move(r.body);
    res->keep_alive(keep);
    res->prepare_payload();
    http::async_write(socket_, *res, [self = shared_from_this(), res, keep](const error_code& ec, std::size_t) {
      if (ec || !keep) return self->close();
      self->await_next();
    });
  }

  void close() {
    error_code ignore;
    if (lingering_) {
      // The peer may still be sending the refused body: stop writing, read
      // and drop what comes for a moment, so the answer is not lost to a reset.
      lingering_ = false;
      socket_.shutdown(tcp::socket::shutdown_send, ignore);
      reading_ = true;
      arm(std::chrono::milliseconds(2000));
      discard();
      return;
    }
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignore);
    socket_.close(ignore);
    detach();
  }

  // Leaves the server's count (once).
  void detach() {
    if (!attached_) return;
    attached_ = false;
    server_->sessions.erase(this);
    server_->open.fetch_sub(1);
    if (trusted_) {
      --server_->trusted;
    } else {
      server_->place_freed();
    }
  }

  void discard() {
    auto sink = std::make_shared<std::array<char, 16384>>();
    socket_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](const error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->discard();
    });
  }

  std::shared_ptr<HttpServer::Impl> owner_of_server();

  HttpServer::Impl* server_;
  const std::uint64_t seq_;
  std::uint64_t idle_since_ = 0;
  bool attached_ = true;
  bool trusted_ = false;
  bool awaiting_header_ = false;
  std::chrono::steady_clock::time_point awaiting_since_{};
  bool lingering_ = false;
  bool idle_ = false;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool reading_ = false;

 public:
  std::weak_ptr<HttpServer::Impl> owner_;
};

std::shared_ptr<HttpServer::Impl> Session::owner_of_server() { return owner_.lock(); }

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (out_of_descriptors(ec)) {
      // The connections stay queued in the backlog; try again in a moment
      // rather than spinning on the same failure.
      if (!backing_off) util::logf("mcp", "accept: {}; pausing new connections", ec.message());
      backing_off = true;
      accept_pause.expires_after(std::chrono::milliseconds(200));
      accept_pause.async_wait([this](const error_code& tec) {
        if (!tec && acceptor.is_open()) accept();
      });
      return;
    }
    if (!ec) {
      backing_off = false;
      admit(std::move(socket));
      if (parked) return;  // accepting again once it has its place
    }
    accept();
  });
}

void HttpServer::Impl::admit(tcp::socket socket) {
  // A newcomer finds a place among the connections not admitted yet: when
  // they are full, one that has had its answer goes (the oldest first), else
  // the one reading a header the longest once that is past its grace, else,
  // for a newcomer whose bytes are already waiting (a client that queued
  // behind others), the one reading a header the longest. Admitted
  // connections are never touched here, so clients without the token cannot
  // crowd out those with it; and the grace gives a connection the time to
  // send its header however fast others arrive.
  if (sessions.size() - trusted >= pending_places()) {
    const auto now = std::chrono::steady_clock::now();
    Session* answered = nullptr;
    Session* longest = nullptr;
    for (auto* s : sessions) {
      if (s->trusted()) continue;
      if (!s->awaiting_header()) {
        if (!answered || s->seq() < answered->seq()) answered = s;
      } else if (!longest || s->awaiting_since() < longest->awaiting_since()) {
        longest = s;
      }
    }
    Session* victim = answered;
    if (!victim && longest) {
      error_code ignore;
      if (now - longest->awaiting_since() >= options.unauthenticated_grace || socket.available(ignore) > 0)
        victim = longest;
    }
    if (!victim) {
      // Everyone is within the grace: the newcomer waits (accepting pauses,
      // so the others wait in the backlog) until one of them is past it or
      // a place frees.
      parked.emplace(std::move(socket));
      room_wait.expires_at(longest ? longest->awaiting_since() + options.unauthenticated_grace : now);
      room_wait.async_wait([this](const error_code& ec) {
        if (!ec) retry_parked();
      });
      return;
    }
    victim->evict();
  }
  auto s = std::make_shared<Session>(this, std::move(socket));
  s->owner_ = self.lock();
  s->start();
  if (draining) s->drain();
}

void HttpServer::Impl::place_freed() {
  if (!io_ended && parked) asio::post(ioc, [this] { retry_parked(); });
}

void HttpServer::Impl::retry_parked() {
  if (!parked) return;
  room_wait.cancel();
  tcp::socket s = std::move(*parked);
  parked.reset();
  if (draining || !acceptor.is_open()) return;  // the newcomer closes here
  admit(std::move(s));
  if (!parked) accept();
}

bool HttpServer::Impl::promote(Session* s) {
  if (s->trusted()) return true;
  if (trusted >= trusted_places()) {
    Session* longest_idle = nullptr;
    for (auto* t : sessions)
      if (t->trusted() && t->idle() && (!longest_idle || t->idle_since() < longest_idle->idle_since()))
        longest_idle = t;
    if (!longest_idle) return false;
    longest_idle->evict();
  }
  s->make_trusted();
  return true;
}

void HttpServer::Impl::close_acceptor() {
  error_code ignore;
  acceptor.close(ignore);
  {
    std::lock_guard lock(mu);
    listening = false;
  }
  cv.notify_all();
}

void HttpServer::Impl::begin_drain() {
  if (draining) return;
  draining = true;
  close_acceptor();
  accept_pause.cancel();
  room_wait.cancel();
  parked.reset();
  for (auto* s : sessions) s->drain();
}

void HttpServer::Impl::run() {
  for (;;) {
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      util::logf("mcp", "serve: {}", e.what());
    }
  }
  io_ended = true;
  close_acceptor();
  parked.reset();
  // Stopped at once (close_now): connections still open close now; their
  // queued handlers never run and go with the context.
  for (auto* s : sessions) s->abandon();
  if (on_finished) on_finished();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
}

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = impl_;
  io_ = std::jthread([impl = impl_.get()] { impl->run(); });
}

HttpServer::~HttpServer() { stop(); }

std::shared_ptr<HttpServer> HttpServer::serve(Listener listener, Handler handler, Spawner spawn, Options options,
                                              std::function<void()> on_finished) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->spawn = std::move(spawn);
  impl->options = std::move(options);
  impl->on_finished = std::move(on_finished);
  error_code ec;
  impl->acceptor.assign(tcp::v4(), listener.release(), ec);
  impl->accept();
  return std::make_shared<HttpServer>(impl);
}

void HttpServer::drain() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->begin_drain(); });
  if (io_.get_id() == std::this_thread::get_id()) return;
  // The port is free again when this returns (the I/O thread never blocks,
  // so the wait is short; bounded all the same).
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !impl_->listening || impl_->done; });
}

void HttpServer::close_now() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->begin_drain(); });
  impl_->ioc.stop();
}

void HttpServer::stop() {
  close_now();
  if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
}

bool HttpServer::finished() const {
  std::lock_guard lock(impl_->mu);
  return impl_->done;
}

bool HttpServer::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->done; });
}

std::size_t HttpServer::connections() const { return impl_->open.load(); }

}  // namespace korvale::agent_server
