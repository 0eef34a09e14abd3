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
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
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

// The I/O context, able to drop every handler still queued when the loop has
// stopped for good (what its destructor does first).
class IoContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void drop_handlers() { shutdown(); }
};

}  // namespace

// Every session holds the Impl (and so the context its socket and timer
// belong to) for as long as it lives, whoever lets it go last. The circle
// this makes through the handlers queued in the context is broken when the
// loop ends: those handlers are dropped then, not with the context.
struct HttpServer::Impl {
  // Touched on the I/O thread only.
  bool draining = false;
  bool backing_off = false;
  std::unordered_set<Session*> sessions;
  std::size_t trusted = 0;         // sessions admitted past a header
  std::uint64_t next_seq = 0;      // order of acceptance
  std::uint64_t idle_clock = 0;    // order of going idle
  std::vector<Session*> seeking;   // vouched-for headers waiting for an admitted place, oldest first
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

  // Set once the loop has stopped for good and every connection is closed:
  // answers are no longer handed to the I/O thread, and a session let go
  // after this keeps no count. Other threads reach the context (post, stop,
  // work done) under `end_mu` only, and only before this; the I/O thread
  // drops what is queued under it.
  std::mutex end_mu;
  std::atomic<bool> ended{false};

  IoContext ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_pause{ioc};
  // A newcomer accepted while no unadmitted place can be had yet: it waits
  // here (and the rest in the backlog) until one can.
  std::optional<tcp::socket> parked;
  asio::steady_timer room_wait{ioc};

  // The places of connections not admitted yet, and of admitted ones.
  std::size_t pending_places() const {
    return std::clamp<std::size_t>(options.max_unauthenticated, 1, std::max<std::size_t>(options.max_connections, 2) - 1);
  }
  std::size_t trusted_places() const {
    return std::max<std::size_t>(options.max_connections, 2) - pending_places();
  }

  // What a vouched-for header gets: an admitted place, none (503), or a wait
  // until `until` for an admitted connection to have been idle long enough.
  struct Place {
    enum Kind { granted, none, wait } kind;
    std::chrono::steady_clock::time_point until{};
  };

  void accept();
  void admit(tcp::socket socket);
  // A place among the unadmitted connections was given up.
  void place_freed();
  // An admitted place was given up.
  void trusted_freed();
  void retry_parked();
  // Finds `s` a place among the admitted connections, closing the one idle
  // the longest (past `idle_grace`, nothing waiting) when they are full.
  Place promote(Session* s, std::chrono::steady_clock::time_point deadline);
  void close_acceptor();
  void begin_drain();
  // From another thread: runs `begin_drain` on the I/O thread, and stops
  // the loop at once too when `now`.
  void drain_from_outside(bool now);
  void run();
};

namespace {

constexpr std::size_t kKeepBuffer = 64 * 1024;
// Bodies of refused requests up to this size are read (and dropped) to keep the connection.
constexpr std::size_t kSmallBody = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A newcomer parked behind connections whose bytes are waiting looks again
// this soon: their reads have run by then.
constexpr std::chrono::milliseconds kRecheck{1};

using Clock = std::chrono::steady_clock;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), seq_(++server_->next_seq), socket_(std::move(socket)), timer_(server_->ioc) {
    server_->sessions.insert(this);
    server_->open.fetch_add(1);
  }
  ~Session() { detach(); }

  void start() { read_header(); }

  std::uint64_t seq() const { return seq_; }
  std::uint64_t idle_since() const { return idle_since_; }
  Clock::time_point idle_at() const { return idle_at_; }
  bool trusted() const { return trusted_; }
  // Still waiting for (or reading) a request header, and since when.
  bool awaiting_header() const { return awaiting_header_; }
  Clock::time_point awaiting_since() const { return awaiting_since_; }
  // Its header admits it, and it waits for an admitted place.
  bool seeking_place() const { return held_.has_value(); }
  // Waiting for a request (its header, or the next one) while bytes of it
  // are already in the receive buffer: it is about to read them.
  bool request_waiting() const {
    if (!awaiting_header_ && !idle_) return false;
    error_code ignore;
    return socket_.available(ignore) > 0;
  }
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

  // Asks (again) for an admitted place for the header it holds: at its
  // header, when an admitted place frees, and when its wait is over.
  void seek_place() {
    if (!held_) return;  // a late wake: it has had its place or its 503
    const auto place = server_->promote(this, seek_until_);
    if (place.kind == HttpServer::Impl::Place::wait) {
      if (!listed_) server_->seeking.push_back(this);
      listed_ = true;
      timer_.expires_at(place.until);
      timer_.async_wait([self = shared_from_this()](const error_code& ec) {
        if (!ec) self->seek_place();
      });
      return;
    }
    unlist();
    timer_.cancel();
    Head head = std::move(*held_);
    held_.reset();
    if (place.kind == HttpServer::Impl::Place::granted) return proceed(std::move(head));
    if (head.has_body) lingering_ = true;
    write(HttpResponse{503, {}, {}}, false);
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

  const std::shared_ptr<HttpServer::Impl>& owner() const { return server_; }

 private:
  // A request header read, with what the rest of the request takes.
  struct Head {
    HttpRequest req;
    bool has_body = false;
    bool keep = false;
  };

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
    idle_at_ = Clock::now();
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
    awaiting_since_ = Clock::now();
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
    Head head;
    head.req.method = std::string(msg.method_string());
    head.req.target = std::string(msg.target());
    for (const auto& f : msg) head.req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    head.has_body = !parser_->is_done();
    head.keep = msg.keep_alive();
    // A header with the credentials admits its connection, if there is room
    // (or once there is, within a moment).
    if (!trusted_ && vouched(head.req)) {
      seek_until_ = Clock::now() + server_->options.idle_grace;
      held_.emplace(std::move(head));
      return seek_place();
    }
    proceed(std::move(head));
  }

  // The header has its place: answer it from the header, or read the body
  // and hand the request on.
  void proceed(Head head) {
    const bool expects = head.has_body && expects_continue();
    if (server_->options.screen) {
      std::optional<HttpResponse> early;
      try {
        early = server_->options.screen(head.req);
      } catch (const std::exception& e) {
        util::logf("mcp", "request failed: {} {}: {}", head.req.method, head.req.target, e.what());
        early = HttpResponse{500, {}, {}};
      }
      if (early) {
        // A small announced body is read and dropped, so the connection can
        // carry the next request; a larger or chunked one, or one the peer
        // holds back until it hears from us, is never read and the
        // connection closes after the answer.
        auto length = parser_->content_length();
        if (head.has_body && !expects && length && *length <= kSmallBody) {
          reading_ = true;
          arm(server_->options.body_timeout);
          http::async_read(socket_, buffer_, *parser_,
                           [self = shared_from_this(), r = std::move(*early), keep = head.keep](
                               const error_code& ec, std::size_t) mutable {
                             self->reading_ = false;
                             self->timer_.cancel();
                             if (ec) return self->close();
                             self->parser_.reset();
                             self->write(std::move(r), keep);
                           });
          return;
        }
        if (head.has_body) lingering_ = true;
        return write(std::move(*early), head.keep && !head.has_body);
      }
    }
    if (!head.has_body) return dispatch(std::move(head.req), head.keep);
    reading_ = true;
    arm(server_->options.body_timeout);
    if (!expects) return read_body(std::move(head.req), head.keep);
    // The peer sends the body once it hears that it will be read.
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), req = std::move(head.req), keep = head.keep](
                          const error_code& ec, std::size_t) mutable {
                        if (ec) {
                          self->reading_ = false;
                          self->timer_.cancel();
                          return self->close();
                        }
                        self->read_body(std::move(req), keep);
                      });
  }

  // "Expect: 100-continue" on an HTTP/1.1 request (an HTTP/1.0 one's is ignored).
  bool expects_continue() const {
    const auto& msg = parser_->get();
    return msg.version() >= 11 && beast::iequals(msg[http::field::expect], "100-continue");
  }

  void read_body(HttpRequest req, bool keep) {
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

  void dispatch(HttpRequest req, bool keep);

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

  // Leaves the server's count (once). Once the loop has ended nobody reads
  // the count, and the session may go on a worker: it touches nothing then.
  void detach() {
    if (!attached_) return;
    attached_ = false;
    server_->open.fetch_sub(1);
    if (server_->ended) return;
    unlist();
    server_->sessions.erase(this);
    if (trusted_) {
      --server_->trusted;
      server_->trusted_freed();
    } else {
      server_->place_freed();
    }
  }

  void unlist() {
    if (listed_) std::erase(server_->seeking, this);
    listed_ = false;
  }

  void discard() {
    auto sink = std::make_shared<std::array<char, 16384>>();
    socket_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](const error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->discard();
    });
  }

  // First, so it goes last: the socket and the timer belong to its context.
  std::shared_ptr<HttpServer::Impl> server_;
  const std::uint64_t seq_;
  std::uint64_t idle_since_ = 0;
  Clock::time_point idle_at_{};
  bool attached_ = true;
  bool trusted_ = false;
  bool awaiting_header_ = false;
  Clock::time_point awaiting_since_{};
  bool lingering_ = false;
  bool idle_ = false;
  // The header waiting for an admitted place, until when it may wait, and
  // whether it is in the server's list of those waiting.
  std::optional<Head> held_;
  Clock::time_point seek_until_{};
  bool listed_ = false;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool reading_ = false;
};

// A request out on a worker. It holds its session, and so the server, until
// the answer is handed to the I/O thread; a task dropped unrun hands back a
// 503 and the connection closes. Once the loop has ended there is nobody
// to hand it to, and the session is let go where it is.
class Reply {
 public:
  Reply(std::shared_ptr<Session> session, bool keep)
      : server_(session->owner()),
        session_(std::move(session)),
        keep_(keep),
        work_(asio::make_work_guard(server_->ioc)) {}
  ~Reply() {
    if (!session_) return;
    keep_ = false;
    give_back(HttpResponse{503, {}, {}});
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  HttpServer::Impl& server() { return *server_; }

  void give_back(HttpResponse r) {
    std::shared_ptr<Session> session = std::move(session_);
    std::lock_guard lock(server_->end_mu);
    if (!server_->ended)
      asio::post(server_->ioc, [s = std::move(session), r = std::move(r), keep = keep_]() mutable {
        s->write(std::move(r), keep);
      });
    // The guard goes before the session (and the server it points into).
    work_.reset();
  }

 private:
  std::shared_ptr<HttpServer::Impl> server_;
  std::shared_ptr<Session> session_;
  bool keep_;
  // Keeps the loop running while an answer is owed.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
};

void Session::dispatch(HttpRequest req, bool keep) {
  parser_.reset();
  if (buffer_.capacity() > kKeepBuffer && buffer_.size() == 0) buffer_.shrink_to_fit();
  // The handler may block: it runs on a worker, and the answer comes back here.
  auto reply = std::make_shared<Reply>(shared_from_this(), keep);
  server_->spawn([reply, req = std::move(req)]() mutable {
    auto& server = reply->server();
    HttpResponse resp{503, {}, {}};
    // Once the server has stopped, no handler runs.
    if (!server.ended) {
      try {
        resp = server.handler(req);
      } catch (const std::exception& e) {
        util::logf("mcp", "request failed: {} {}: {}", req.method, req.target, e.what());
        resp = HttpResponse{500, {}, {}};
      } catch (...) {
        util::logf("mcp", "request failed: {} {}", req.method, req.target);
        resp = HttpResponse{500, {}, {}};
      }
    }
    req = {};
    reply->give_back(std::move(resp));
  });
}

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
  // A newcomer finds a place among the connections not admitted yet. When
  // they are full, one of them goes: one that has had its answer (the oldest
  // first), else the one reading a header the longest once that is past its
  // grace, or at once for a newcomer whose bytes are already waiting (a
  // client that queued behind others). A connection whose bytes are waiting
  // is never taken for slow or idle: its read runs first, and it admits
  // itself or has its answer; nor does a header that admits its connection
  // lose its place while it waits for an admitted one. Admitted connections
  // are never touched here, so clients without the token cannot crowd out
  // those with it; and the grace gives a connection the time to send its
  // header however fast others arrive.
  if (sessions.size() - trusted >= pending_places()) {
    const auto now = Clock::now();
    error_code ignore;
    const bool eager = socket.available(ignore) > 0;
    std::vector<Session*> may_go;
    std::optional<Clock::time_point> soonest;  // when the next header reader is past its grace
    for (auto* s : sessions) {
      if (s->trusted() || s->seeking_place()) continue;
      if (!s->awaiting_header() || eager || now - s->awaiting_since() >= options.unauthenticated_grace) {
        may_go.push_back(s);
      } else if (auto at = s->awaiting_since() + options.unauthenticated_grace; !soonest || at < *soonest) {
        soonest = at;
      }
    }
    std::sort(may_go.begin(), may_go.end(), [](const Session* a, const Session* b) {
      if (a->awaiting_header() != b->awaiting_header()) return !a->awaiting_header();
      return a->awaiting_header() ? a->awaiting_since() < b->awaiting_since() : a->seq() < b->seq();
    });
    Session* victim = nullptr;
    bool reading = false;  // one was passed over because its bytes are waiting
    for (auto* s : may_go) {
      if (!s->request_waiting()) {
        victim = s;
        break;
      }
      reading = true;
    }
    if (!victim) {
      // The newcomer waits (accepting pauses, so the others wait in the
      // backlog) until a place frees, a header reader is past its grace or
      // the reads of the waiting bytes have run.
      parked.emplace(std::move(socket));
      room_wait.expires_at(reading ? now + kRecheck : soonest.value_or(now + options.idle_grace));
      room_wait.async_wait([this](const error_code& ec) {
        if (!ec) retry_parked();
      });
      return;
    }
    victim->evict();
  }
  auto me = self.lock();
  if (!me) return;
  auto s = std::make_shared<Session>(std::move(me), std::move(socket));
  s->start();
  if (draining) s->drain();
}

void HttpServer::Impl::place_freed() {
  if (!ended && parked) asio::post(ioc, [this] { retry_parked(); });
}

void HttpServer::Impl::trusted_freed() {
  // The header waiting the longest asks again (when the wake comes, it may
  // have had its place already; the next one then asks at its own time).
  if (ended || seeking.empty()) return;
  asio::post(ioc, [this] {
    if (!seeking.empty()) seeking.front()->shared_from_this()->seek_place();
  });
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

HttpServer::Impl::Place HttpServer::Impl::promote(Session* s, Clock::time_point deadline) {
  if (s->trusted()) return {Place::granted};
  if (trusted >= trusted_places()) {
    // Idle means no request under way and none of its bytes waiting, for
    // `idle_grace` at least: a peer sending request after request is never
    // closed between two of them. With one idle for less, the header waits
    // (up to `idle_grace` in all) for it to be idle that long or for a place
    // to free; else it gets its 503.
    const auto now = Clock::now();
    std::vector<Session*> idle_long;
    std::optional<Clock::time_point> soonest;
    for (auto* t : sessions) {
      if (!t->trusted() || !t->idle()) continue;
      if (now - t->idle_at() >= options.idle_grace) {
        idle_long.push_back(t);
      } else if (auto at = t->idle_at() + options.idle_grace; !soonest || at < *soonest) {
        soonest = at;
      }
    }
    std::sort(idle_long.begin(), idle_long.end(),
              [](const Session* a, const Session* b) { return a->idle_since() < b->idle_since(); });
    auto victim = std::find_if(idle_long.begin(), idle_long.end(), [](const Session* t) { return !t->request_waiting(); });
    if (victim == idle_long.end()) {
      if (soonest && now < deadline) return {Place::wait, std::min(*soonest, deadline)};
      return {Place::none};
    }
    (*victim)->evict();
  }
  s->make_trusted();
  return {Place::granted};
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
  close_acceptor();
  parked.reset();
  // Stopped at once (close_now): connections still open close now; their
  // queued handlers never run.
  for (auto* s : sessions) s->abandon();
  {
    std::lock_guard lock(end_mu);
    ended = true;
    // What is still queued goes now, with the sessions it holds: each holds
    // the server, so waiting for the context to go would wait forever.
    ioc.drop_handlers();
  }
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

void HttpServer::Impl::drain_from_outside(bool now) {
  std::lock_guard lock(end_mu);
  if (ended) return;
  asio::post(ioc, [this] { begin_drain(); });
  if (now) ioc.stop();
}

void HttpServer::drain() {
  impl_->drain_from_outside(false);
  if (io_.get_id() == std::this_thread::get_id()) return;
  // The port is free again when this returns (the I/O thread never blocks,
  // so the wait is short; bounded all the same).
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !impl_->listening || impl_->done; });
}

void HttpServer::close_now() { impl_->drain_from_outside(true); }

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
