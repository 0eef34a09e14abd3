#include "modules/remote/signalling/signal.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "modules/account/auth/session.hpp"
#include "modules/remote/status.hpp"
#include "util/url.hpp"

namespace korvale::remote::signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string ws_base_of(std::string_view base_url) {
  std::string out(base_url);
  if (auto at = out.find("http"); at != std::string::npos) out.replace(at, 4, "ws");
  return out;
}

std::string encode_token(std::string_view token) {
  std::string out;
  for (unsigned char c : token) {
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<HandshakeRequest> build_request(std::string_view ws_base, std::string_view token) {
  const std::string url = std::string(ws_base) + "/remote-ws";
  auto parsed = util::parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return std::unexpected("invalid URL " + url);
  HandshakeRequest r;
  r.tls = parsed->scheme == "wss";
  r.host = parsed->host;
  if (r.host.size() > 2 && r.host.front() == '[' && r.host.back() == ']') r.host = r.host.substr(1, r.host.size() - 2);
  r.port = parsed->port.value_or(r.tls ? "443" : "80");
  r.target = parsed->path + (parsed->query ? "?" + *parsed->query : "");
  r.protocol = "korvale.token." + encode_token(token);
  return r;
}

bool final_close(std::uint16_t code) {
  return code == 4003 || code == 4004 || code == 4005 || code == 4401 || code == 4403;
}
bool refresh_close(std::uint16_t code) { return code == 4401 || code == 4005; }

// ---- The socket task ------------------------------------------------------------

struct SignalClient::Task {
  fw::WeakAppHandle app;
  std::string ws_base, device_id;
  Options options;
  stop_queue::Sender<protocol::SignalFrame> incoming;
  stop_queue::Sender<SocketLoss> losses;

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::deque<protocol::SignalFrame> outgoing;
  asio::io_context* ioc = nullptr;       // the running attempt's, while it runs
  std::function<void()> flush_outgoing;  // posted to `ioc` when frames are queued

  Task(fw::WeakAppHandle a, std::string base, std::string device, Options o,
       stop_queue::Sender<protocol::SignalFrame> in, stop_queue::Sender<SocketLoss> l)
      : app(std::move(a)), ws_base(std::move(base)), device_id(std::move(device)), options(std::move(o)),
        incoming(std::move(in)), losses(std::move(l)) {}

  bool is_stopped() {
    std::lock_guard lock(mu);
    return stopped;
  }

  bool sleep(std::chrono::milliseconds delay) {
    if (options.sleep) return options.sleep(delay) && !is_stopped();
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, delay, [this] { return stopped; });
  }

  void stop() {
    std::lock_guard lock(mu);
    stopped = true;
    if (ioc) ioc->stop();
    cv.notify_all();
  }

  enum class Outcome { Lost, HelloFailed, Stopped, Ended };
  struct AttemptResult {
    Outcome outcome = Outcome::Lost;
    bool connected = false;
    bool handshake_401 = false;
    std::optional<std::uint16_t> close_code;
  };

  void run();
  AttemptResult attempt(const HandshakeRequest& req);
};

// One connection attempt: resolve, connect, (TLS,) WebSocket handshake, hello,
// then reads, pings and queued writes until the socket is lost or the session
// ends. Each step is one member; every handler runs on the attempt's
// io_context, on the thread running it, so the members need no lock (the
// task's own fields still take the task's mutex). The object outlives the
// io_context's run, and handlers left queued when it stops are destroyed
// without being called.
template <class Ws>
class SocketSession {
 public:
  using Task = SignalClient::Task;
  using Outcome = Task::Outcome;

  template <class... StreamArgs>
  SocketSession(Task& task, asio::io_context& ioc, const HandshakeRequest& req, StreamArgs&&... stream_args)
      : task_(task), ioc_(ioc), req_(req), ws_(ioc, std::forward<StreamArgs>(stream_args)...), resolver_(ioc),
        ping_(ioc) {}

  // Runs the attempt to its end on the calling thread.
  Task::AttemptResult run() {
    beast::get_lowest_layer(ws_).expires_after(task_.options.connect_timeout);
    resolver_.async_resolve(req_.host, req_.port, beast::bind_front_handler(&SocketSession::on_resolve, this));
    ioc_.run();
    if (!done_) result_.outcome = Outcome::Stopped;  // the client was dropped
    return result_;
  }

 private:
  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return finish(Outcome::Lost);
    beast::get_lowest_layer(ws_).async_connect(results, beast::bind_front_handler(&SocketSession::on_connect, this));
  }

  void on_connect(beast::error_code ec, const tcp::endpoint&) {
    if (ec) return finish(Outcome::Lost);
    ws_.set_option(websocket::stream_base::decorator(
        [protocol = req_.protocol](websocket::request_type& r) { r.set(beast::http::field::sec_websocket_protocol, protocol); }));
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
      if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), req_.host.c_str())) return finish(Outcome::Lost);
      ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification(req_.host));
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                       beast::bind_front_handler(&SocketSession::on_tls_handshake, this));
    } else {
      ws_handshake();
    }
  }

  void on_tls_handshake(beast::error_code ec) {
    if (ec) return finish(Outcome::Lost);
    ws_handshake();
  }

  void ws_handshake() {
    const std::string host = req_.host.find(':') != std::string::npos ? "[" + req_.host + "]:" + req_.port
                                                                        : req_.host + ":" + req_.port;
    ws_.async_handshake(response_, host, req_.target, beast::bind_front_handler(&SocketSession::on_ws_handshake, this));
  }

  void on_ws_handshake(beast::error_code ec) {
    if (ec) {
      if (response_.result_int() == 401) result_.handshake_401 = true;
      return finish(Outcome::Lost);
    }
    result_.connected = true;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // The hello goes first, alone: nothing else is queued until it is out.
    writing_ = true;
    current_ = protocol::write_signal_frame(protocol::frames::Hello{"host", task_.device_id, std::nullopt});
    ws_.text(true);
    ws_.async_write(asio::buffer(current_), beast::bind_front_handler(&SocketSession::on_hello_written, this));
  }

  void on_hello_written(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) return finish(Outcome::HelloFailed);
    hello_sent_ = true;
    status::set_socket(status::SocketState::Connected);
    {
      // Posting never runs the flush inline, so `send` may call it under the task's lock.
      std::lock_guard lock(task_.mu);
      task_.flush_outgoing = [this] { asio::post(ioc_, [this] { take_outgoing(); }); };
    }
    arm_ping();
    read();
    take_outgoing();
  }

  void read() { ws_.async_read(buffer_, beast::bind_front_handler(&SocketSession::on_read, this)); }

  void on_read(beast::error_code ec, std::size_t) {
    if (done_) return;
    if (ec) {
      if (ec == websocket::error::closed && ws_.reason().code != websocket::close_code::none)
        result_.close_code = static_cast<std::uint16_t>(ws_.reason().code);
      return finish(Outcome::Lost);
    }
    const bool text = ws_.got_text();
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (text) {
      if (auto frame = protocol::read_signal_frame(message)) {
        if (std::holds_alternative<protocol::frames::Ping>(*frame)) {
          queue_write(protocol::write_signal_frame(protocol::frames::Pong{}));
        } else if (!task_.incoming.send(std::move(*frame))) {
          return finish(Outcome::Ended);
        }
      }
    }
    read();
  }

  void arm_ping() {
    ping_.expires_after(task_.options.ping_interval);
    ping_.async_wait(beast::bind_front_handler(&SocketSession::on_ping, this));
  }

  void on_ping(beast::error_code ec) {
    if (ec || done_) return;
    queue_write(protocol::write_signal_frame(protocol::frames::Ping{}));
    arm_ping();
  }

  // Moves the frames `send` queued on the task into the write queue.
  void take_outgoing() {
    std::deque<protocol::SignalFrame> frames;
    {
      std::lock_guard lock(task_.mu);
      frames.swap(task_.outgoing);
    }
    for (auto& f : frames) writes_.push_back(protocol::write_signal_frame(f));
    write_next();
  }

  void queue_write(std::string text) {
    writes_.push_back(std::move(text));
    write_next();
  }

  // One write in flight at a time, in queue order.
  void write_next() {
    if (done_ || writing_ || writes_.empty()) return;
    writing_ = true;
    current_ = std::move(writes_.front());
    writes_.pop_front();
    ws_.text(true);
    ws_.async_write(asio::buffer(current_), beast::bind_front_handler(&SocketSession::on_write, this));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) return finish(hello_sent_ ? Outcome::Lost : Outcome::HelloFailed);
    write_next();
  }

  // Ends the attempt once: records the outcome, closes the socket (which
  // completes the pending operations) and stops taking frames from `send`.
  void finish(Outcome outcome) {
    if (done_) return;
    done_ = true;
    result_.outcome = outcome;
    ping_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    std::lock_guard lock(task_.mu);
    task_.flush_outgoing = nullptr;
  }

  Task& task_;
  asio::io_context& ioc_;
  const HandshakeRequest& req_;
  Ws ws_;
  tcp::resolver resolver_;
  asio::steady_timer ping_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  Task::AttemptResult result_;
  bool done_ = false;
  bool hello_sent_ = false;
  bool writing_ = false;
  std::string current_;  // the frame being written
  std::deque<std::string> writes_;
};

SignalClient::Task::AttemptResult SignalClient::Task::attempt(const HandshakeRequest& req) {
  asio::io_context ioc;
  {
    std::lock_guard lock(mu);
    if (stopped) return {Outcome::Stopped};
    this->ioc = &ioc;
  }
  AttemptResult result;
  try {
    if (req.tls) {
      asio::ssl::context ctx(asio::ssl::context::tls_client);
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(asio::ssl::verify_peer);
      result = SocketSession<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(*this, ioc, req, ctx).run();
    } else {
      result = SocketSession<websocket::stream<beast::tcp_stream>>(*this, ioc, req).run();
    }
  } catch (const std::exception&) {
    result.outcome = Outcome::Lost;
  }
  std::lock_guard lock(mu);
  this->ioc = nullptr;
  flush_outgoing = nullptr;
  if (stopped) result.outcome = Outcome::Stopped;
  return result;
}

void SignalClient::Task::run() {
  auto backoff = 1000ms;
  const auto grow = [&] { backoff = std::min<std::chrono::milliseconds>(backoff * 2, 30'000ms); };
  bool refresh_wanted = false;
  while (!is_stopped()) {
    if (refresh_wanted) {
      refresh_wanted = false;
      if (auto a = app.upgrade()) (void)auth::refresh_session(*a);
    }
    std::optional<std::string> token;
    if (auto a = app.upgrade()) token = auth::access_token(*a);
    else return;  // the application is gone
    if (!token) {
      if (!sleep(backoff)) return;
      grow();
      continue;
    }
    auto req = build_request(ws_base, *token);
    if (!req) {
      if (!sleep(backoff)) return;
      grow();
      continue;
    }
    status::set_socket(status::SocketState::Connecting);
    auto r = attempt(*req);
    if (r.outcome == Outcome::Stopped || r.outcome == Outcome::Ended) return;
    if (r.connected) backoff = 1000ms;
    if (r.outcome == Outcome::HelloFailed) {
      // Redial only after the back-off: a hub that breaks right after the
      // handshake would otherwise be dialled in a tight loop.
      if (!sleep(backoff)) return;
      grow();
      continue;
    }
    if (r.handshake_401 || (r.close_code && refresh_close(*r.close_code))) refresh_wanted = true;
    const bool transient = !(r.close_code && final_close(*r.close_code));
    (void)losses.send(SocketLoss{transient});
    status::set_socket(refresh_wanted ? status::SocketState::Unauthorized : status::SocketState::Disconnected);
    status::note_reconnect(static_cast<std::uint64_t>(backoff.count()));
    status::flush();
    if (!sleep(backoff)) return;
    grow();
  }
}

SignalClient::SignalClient(std::shared_ptr<Task> task, stop_queue::Receiver<protocol::SignalFrame> in,
                           stop_queue::Receiver<SocketLoss> losses)
    : task_(std::move(task)), incoming_(std::move(in)), losses_(std::move(losses)) {}

// The task's thread never holds the client, so it is never the one dropping it.
SignalClient::~SignalClient() {
  task_->stop();
  if (thread_.joinable()) thread_.join();
}

Result<void> SignalClient::send(protocol::SignalFrame frame) {
  std::lock_guard lock(task_->mu);
  if (task_->stopped) return std::unexpected(std::string("signalling channel closed"));
  task_->outgoing.push_back(std::move(frame));
  // Posting never runs the flush inline, so holding the lock here is safe,
  // and it keeps the attempt's io_context alive until the post is made.
  if (task_->flush_outgoing) task_->flush_outgoing();
  return {};
}

std::unique_ptr<SignalClient> connect(const fw::AppHandle& app, std::string base_url, std::string device_id,
                                      Options options) {
  auto bell = std::make_shared<stop_queue::Bell>();
  auto [in_tx, in_rx] = stop_queue::make<protocol::SignalFrame>(bell);
  auto [loss_tx, loss_rx] = stop_queue::make<SocketLoss>(bell);
  auto task = std::make_shared<SignalClient::Task>(fw::WeakAppHandle(app), ws_base_of(base_url), std::move(device_id),
                                                   std::move(options), in_tx, loss_tx);
  auto client = std::unique_ptr<SignalClient>(new SignalClient(task, in_rx, loss_rx));
  client->thread_ = std::jthread([task] { task->run(); });
  return client;
}

}  // namespace korvale::remote::signal
