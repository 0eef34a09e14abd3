#include "modules/agent_server/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>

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
  // No SO_REUSEADDR: a port another listener holds must read as busy.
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

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  Handler handler;
  Spawner spawn;
  Options options;
  std::function<void()> on_finished;

  // Touched on the I/O thread only.
  bool draining = false;
  std::unordered_set<Session*> sessions;

  std::atomic<std::size_t> open{0};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool done = false;

  void accept();
  void begin_drain();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), timer_(server_->ioc) {
    server_->sessions.insert(this);
    server_->open.fetch_add(1);
  }
  ~Session() {
    server_->sessions.erase(this);
    server_->open.fetch_sub(1);
  }

  void start() { read(); }

  // The server began to drain: an idle connection gets `drain_idle` more.
  void drain() {
    if (reading_) arm(server_->options.drain_idle);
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

  void read() {
    parser_.emplace();
    parser_->body_limit(server_->options.body_limit);
    parser_->header_limit(64 * 1024);
    reading_ = true;
    arm(server_->draining ? server_->options.drain_idle : server_->options.idle_timeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    reading_ = false;
    timer_.cancel();
    if (ec == http::error::body_limit) {
      HttpResponse r;
      r.status = 413;
      r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
      r.body = "Failed to buffer the request body: length limit exceeded";
      lingering_ = true;
      write(std::move(r), false);
      return;
    }
    if (ec) return close();
    auto msg = parser_->release();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    req.body = std::move(msg.body());
    bool keep = msg.keep_alive();
    // The handler may block: it runs on a worker, and the answer comes back here.
    auto work = asio::make_work_guard(server_->ioc);
    server_->spawn([self = shared_from_this(), req = std::move(req), keep, work]() mutable {
      HttpResponse resp;
      try {
        resp = self->server_->handler(req);
      } catch (const std::exception& e) {
        util::logf("mcp", "request failed: {} {}: {}", req.method, req.target, e.what());
        resp = HttpResponse{500, {}, {}};
      } catch (...) {
        util::logf("mcp", "request failed: {} {}", req.method, req.target);
        resp = HttpResponse{500, {}, {}};
      }
      asio::post(self->server_->ioc, [self, resp = std::move(resp), keep]() mutable { self->write(std::move(resp), keep); });
      work.reset();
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
      self->read();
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
  }

  void discard() {
    auto sink = std::make_shared<std::array<char, 65536>>();
    socket_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](const error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->discard();
    });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  bool lingering_ = false;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool reading_ = false;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (!ec) {
      auto s = std::make_shared<Session>(self, std::move(socket));
      s->start();
      if (self->draining) s->drain();
    }
    self->accept();
  });
}

void HttpServer::Impl::begin_drain() {
  if (draining) return;
  draining = true;
  error_code ignore;
  acceptor.close(ignore);
  for (auto* s : sessions) s->drain();
}

std::shared_ptr<HttpServer> HttpServer::serve(Listener listener, Handler handler, Spawner spawn, Options options,
                                              std::function<void()> on_finished) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->spawn = spawn;
  impl->options = options;
  impl->on_finished = std::move(on_finished);
  error_code ec;
  impl->acceptor.assign(tcp::v4(), listener.release(), ec);
  impl->accept();
  spawn([impl] {
    for (;;) {
      try {
        impl->ioc.run();
        break;
      } catch (const std::exception& e) {
        util::logf("mcp", "serve: {}", e.what());
      }
    }
    // Sessions still queued (close_now) go before the context does.
    {
      error_code ignore;
      impl->acceptor.close(ignore);
    }
    if (impl->on_finished) impl->on_finished();
    {
      std::lock_guard lock(impl->mu);
      impl->done = true;
    }
    impl->cv.notify_all();
  });
  return std::make_shared<HttpServer>(impl);
}

void HttpServer::drain() {
  asio::post(impl_->ioc, [impl = impl_] { impl->begin_drain(); });
}

void HttpServer::close_now() {
  asio::post(impl_->ioc, [impl = impl_] { impl->begin_drain(); });
  impl_->ioc.stop();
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
