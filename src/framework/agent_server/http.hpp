// A small HTTP/1.1 server for loopback peers (the board agent server's
// transport): one session object per connection, keep-alive, a body limit on
// every request, handlers run on the caller's task pool, and a graceful drain.
//
// Boost.Beast stays inside http.cpp; this header is plain C++.
//
// Flow of one connection: read the request header (within `header_timeout`;
// `unauthenticated_header_timeout` until the connection is admitted) -> a
// `Content-Length` over `body_limit` is answered 413 "Failed to buffer the
// request body: length limit exceeded" at once -> a header that admits the
// connection finds it a place (or gets 503, below) -> `screen` may answer
// from the header alone (refusals, routes without a body); then a body of up
// to 64 KiB is read and dropped, a larger or chunked one, or one its peer
// holds back for "Expect: 100-continue", is never read and the connection
// closes after the answer -> a request with "Expect: 100-continue" gets
// "100 Continue" -> read the body (within `body_timeout`; a chunked body
// over the limit gets its 413 while reading) -> hand the request to the
// handler on a task of the spawner (the handler may block, e.g. while a
// canvas answers) -> write the response -> wait up to `idle_timeout` for
// the next request while the peer keeps the connection alive. An exception
// thrown by the handler is answered 500 with an empty body (logged without
// headers).
//
// At most `max_connections` connections are open at once, and of these at
// most `max_unauthenticated` have not been admitted yet. A connection is
// admitted by its first request header that `admits` vouches for (one that
// carries the credentials; any complete header when there is no `admits`),
// whatever the answer to that request. A newcomer gets a place among the
// unadmitted ones: when they are full, one of them is closed, the oldest
// that has had its answer (or is idle), else the one reading a header the
// longest once it is past `unauthenticated_grace` (at once for a newcomer
// whose bytes are already waiting); otherwise the newcomer waits, and
// accepting with it, until a place can be had. A connection with bytes of
// a request waiting in its receive buffer is never taken for idle or slow
// (the newcomer waits while it reads them: it admits itself or has its
// answer), and a header that admits its connection keeps its place while it
// waits for an admitted one. An admitted connection is never closed for an
// unadmitted one. When a header would admit its connection and the admitted
// places are full, the admitted connection idle the longest is closed to
// make room, idle meaning no request under way and none of its bytes
// waiting for `idle_grace` at least (a peer sending request after request
// is never closed between two); with one idle for less, the header waits up
// to `idle_grace` for it or for a place to free; else that request is
// answered 503 and the connection closed after a short linger (so the
// answer arrives whatever body the peer is still sending). Running out of
// descriptors on accept pauses accepting for a moment instead of retrying
// at once.
//
// Lifetime: `serve` returns the owning handle; the I/O runs on one thread of
// the server's own until it has finished. `drain()` stops accepting (the
// listening socket is closed when it returns, so the port can be bound again
// at once), lets the requests in flight finish and write their answers,
// serves further requests on open connections while they keep coming, and
// closes a connection that stays idle for `drain_idle`. When the last
// connection has closed, the I/O thread ends and `on_finished` runs (on that
// thread). `close_now()` ends everything at once (the application is
// exiting); `stop()` is `close_now()` and then joins the thread. Dropping the
// handle stops the server the same way. Every connection holds the server's
// state for as long as it lives, so a handler task may outlive the handle:
// run after the I/O has ended it calls no handler, and dropped unrun it
// answers 503 while the I/O still runs. All members are thread-safe; none
// may be called from `on_finished`, the screen or `admits`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/result.hpp"

namespace korvale::agent_server {

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request target as sent ("/mcp")
  std::vector<Header> headers;  // in arrival order, duplicates kept
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<Header> headers;  // Content-Length is added by the server
  std::string body;
};

// Answers one request. Runs on a spawner task; may block.
using Handler = std::function<HttpResponse(HttpRequest&)>;
// Looks at a request before its body is read (`body` is empty) and answers
// it when the header alone decides. Runs on the I/O thread: must not block.
using Screen = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
// Whether a request header carries what admits its connection (a valid
// token). Runs on the I/O thread: must not block.
using Admits = std::function<bool(const HttpRequest& head)>;
// Runs a closure on some worker thread (the application's runtime).
using Spawner = std::function<void(std::function<void()>)>;

struct Options {
  std::size_t body_limit = 8 * 1024 * 1024;
  // A connection with no request under way is closed after this while draining.
  std::chrono::milliseconds drain_idle{5000};
  // ... and after this while serving normally.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  // From accept (or the first byte of a further request) to a complete header.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // From the header to the last byte of the body.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  std::size_t max_connections = 64;
  Screen screen;  // none: every request is read whole and handed on
  Admits admits;  // none: every complete header admits
  // Of `max_connections`, the places of connections not admitted yet.
  std::size_t max_unauthenticated = 24;
  // From accept (or the first byte of a further request) to a complete
  // header, on a connection not admitted yet.
  std::chrono::milliseconds unauthenticated_header_timeout{std::chrono::seconds(3)};
  // How long such a connection may read a header before a newcomer can
  // take its place.
  std::chrono::milliseconds unauthenticated_grace{50};
  // How long an admitted connection must have been idle, with nothing of a
  // request waiting, before a newcomer with the credentials can take its
  // place; such a newcomer waits up to this long for one.
  std::chrono::milliseconds idle_grace{500};
};

// A TCP listener bound to 127.0.0.1, owned (closed on destruction unless
// handed to `serve`). Move-only.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  Listener(Listener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1:`port` (0 picks a free port) and listens. The address is
// reusable (SO_REUSEADDR): the server's own closed connections waiting out
// their TIME_WAIT do not hold the port, while a port another socket listens
// on still fails. Errors are the system's description of the failure
// ("Address already in use"); a bound listener whose address cannot be read
// gives "local_addr: {}".
Result<Listener> bind_loopback(std::uint16_t port);

class HttpServer {
 public:
  struct Impl;
  explicit HttpServer(std::shared_ptr<Impl> impl);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving `listener` on a thread of its own; handlers run on tasks
  // handed to `spawn`.
  static std::shared_ptr<HttpServer> serve(Listener listener, Handler handler, Spawner spawn, Options options,
                                           std::function<void()> on_finished);

  void drain();
  void close_now();
  // close_now() and wait for the I/O thread to end.
  void stop();
  bool finished() const;
  // Waits until the I/O task has ended; false when `limit` passed first.
  bool wait_finished(std::chrono::milliseconds limit) const;
  // Connections open now.
  std::size_t connections() const;

 private:
  std::shared_ptr<Impl> impl_;
  std::jthread io_;  // joined before impl_ is released
};

}  // namespace korvale::agent_server
