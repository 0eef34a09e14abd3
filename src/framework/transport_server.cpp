#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "framework/lifetime.hpp"
#include "framework/transport_internal.hpp"
#include "util/log.hpp"

namespace korvale::fw::transport {

namespace detail {

namespace {
// The server whose I/O thread this is, if any (each thread its own).
thread_local const Core* t_io_server = nullptr;
}  // namespace

Result<void> Core::run() {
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
  for (size_t i = 0; i < ctxs_.size(); ++i) {
    {
      std::lock_guard lock(threads_mu_);
      ++threads_running_;
    }
    auto started = own_thread(*app, [self = shared_from_this(), i](std::stop_token token) mutable {
      auto core = std::move(self);
      core->io_thread(*core->ctxs_[i], token);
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

void Core::stop() {
  if (stopped_.exchange(true)) return;
  if (auto app = app_.upgrade()) app->events().remove_sink(sink_);
  asio::post(accept_strand_, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    accept_timer_.cancel();
    trim_timer_.cancel();
    for (auto& s : live_sessions()) s->shutdown_from_outside();
  });
  for (auto& w : work_) w.reset();
  // Called on one of the I/O threads (a reply that dropped the last other
  // hold of the server): that thread leaves the loop when it returns here.
  const size_t here = t_io_server == this ? 1 : 0;
  {
    // Sessions close within a moment; then the threads run out of work.
    std::unique_lock lock(threads_mu_);
    threads_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return threads_running_ <= here; });
  }
  for (auto& c : ctxs_) c->stop();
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
  if (auto app = app_.upgrade()) forget_server(*app, this);
}

ServerStats Core::stats() const {
  ServerStats s;
  {
    std::lock_guard lock(sessions_mu_);
    s.connections = sessions_.size();
  }
  s.inflight = inflight_total_.load();
  s.queued_bytes = outbox_total_.load();
  s.line_budget_used = budget_->used();
  std::lock_guard lock(threads_mu_);
  s.io_threads = threads_running_;
  return s;
}

void Core::call_finished() {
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

namespace {
constexpr auto kTrimDelay = std::chrono::milliseconds(100);
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Core::trim_soon() {
  trim_due_.store(steady_ns() + std::chrono::nanoseconds(kTrimDelay).count());
  if (trim_armed_.exchange(true) || stopped()) return;
  asio::post(accept_strand_, [self = shared_from_this()] { self->arm_trim(); });
}

// On the accept strand: waits until no long line has been handled for
// kTrimDelay (the message's memory is freed by then, wherever its call ran),
// then trims on the blocking pool.
void Core::arm_trim() {
  const int64_t due = trim_due_.load();
  trim_timer_.expires_after(std::chrono::nanoseconds(std::max<int64_t>(due - steady_ns(), 0)));
  std::weak_ptr<Core> weak = shared_from_this();
  trim_timer_.async_wait(asio::bind_executor(accept_strand_, [weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->stopped()) return;
    if (steady_ns() < self->trim_due_.load()) return self->arm_trim();
    self->trim_armed_.store(false);
    if (auto app = self->app()) app->runtime().spawn_blocking_detached([] { ::malloc_trim(0); });
  }));
}

void Core::io_thread(asio::io_context& ctx, const std::stop_token& token) {
  t_io_server = this;
  // The application's drain stops the server even when it was never
  // stopped before (an application that never ran).
  std::stop_callback on_drain(token, [this] { stop(); });
  for (;;) {
    try {
      ctx.run();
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

std::vector<std::shared_ptr<Session>> Core::live_sessions() const {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard lock(sessions_mu_);
  for (auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

void Core::accept_next() {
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
    // The connection moves to its own loop whole, the socket with its strand:
    // its readiness is then watched by that loop's thread, and no session's
    // socket belongs to a loop other than the one whose queue may hold it.
    auto& ctx = *ctxs_[next_ctx_++ % ctxs_.size()];
    boost::system::error_code moved;
    const int fd = sock.release(moved);
    stream::socket own(ctx);
    if (!moved) own.assign(stream(), fd, moved);
    if (moved) {
      if (fd >= 0) ::close(fd);
      accept_next();
      return;
    }
    auto session = std::make_shared<Session>(this, std::move(own), asio::make_strand(ctx));
    {
      std::lock_guard lock(sessions_mu_);
      sessions_.emplace(next_session_++, session);
    }
    asio::post(session->strand_, [session] { session->start(); });
    accept_next();
  }));
}

void Core::push_event(const EmittedEvent& ev) {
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
}  // namespace detail

using namespace detail;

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
  remember_server(app, core);
  if (auto r = core->run(); !r) return fail(r.error());
  return std::static_pointer_cast<Server>(core);
}

}  // namespace korvale::fw::transport
