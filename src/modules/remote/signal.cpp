#include "modules/remote/signal.hpp"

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

#include "modules/auth/session.hpp"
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
  template <class Ws>
  void drive(Ws& ws, asio::io_context& ioc, const HandshakeRequest& req, AttemptResult& result);
};

template <class Ws>
void SignalClient::Task::drive(Ws& ws, asio::io_context& ioc, const HandshakeRequest& req, AttemptResult& result) {
  // Everything below runs on this attempt's io_context, one thread.
  struct State {
    bool done = false;
    bool hello_sent = false;
    bool writing = false;
    std::deque<std::string> writes;
    websocket::response_type response;
    beast::flat_buffer buffer;
  };
  auto st = std::make_shared<State>();
  auto resolver = std::make_shared<tcp::resolver>(ioc);
  auto ping = std::make_shared<asio::steady_timer>(ioc);

  auto finish = [&, st, ping](Outcome outcome) {
    if (st->done) return;
    st->done = true;
    result.outcome = outcome;
    ping->cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
    std::lock_guard lock(mu);
    flush_outgoing = nullptr;
  };

  std::function<void()> pump_writes;
  pump_writes = [&, st] {
    if (st->done || st->writing || st->writes.empty()) return;
    st->writing = true;
    auto text = std::make_shared<std::string>(std::move(st->writes.front()));
    st->writes.pop_front();
    ws.text(true);
    ws.async_write(asio::buffer(*text), [&, st, text](beast::error_code ec, std::size_t) {
      st->writing = false;
      if (ec) {
        finish(st->hello_sent ? Outcome::Lost : Outcome::HelloFailed);
        return;
      }
      pump_writes();
    });
  };

  auto take_outgoing = [&, st] {
    std::deque<protocol::SignalFrame> frames;
    {
      std::lock_guard lock(mu);
      frames.swap(outgoing);
    }
    for (auto& f : frames) st->writes.push_back(protocol::write_signal_frame(f));
    pump_writes();
  };

  std::function<void()> read_next;
  read_next = [&, st] {
    ws.async_read(st->buffer, [&, st](beast::error_code ec, std::size_t) {
      if (st->done) return;
      if (ec) {
        if (ec == websocket::error::closed && ws.reason().code != websocket::close_code::none)
          result.close_code = static_cast<std::uint16_t>(ws.reason().code);
        finish(Outcome::Lost);
        return;
      }
      const bool text = ws.got_text();
      std::string message = beast::buffers_to_string(st->buffer.data());
      st->buffer.consume(st->buffer.size());
      if (text) {
        if (auto frame = protocol::read_signal_frame(message)) {
          if (std::holds_alternative<protocol::frames::Ping>(*frame)) {
            st->writes.push_back(protocol::write_signal_frame(protocol::frames::Pong{}));
            pump_writes();
          } else if (!incoming.send(std::move(*frame))) {
            finish(Outcome::Ended);
            return;
          }
        }
      }
      read_next();
    });
  };

  std::function<void()> tick;
  tick = [&, st, ping] {
    ping->expires_after(options.ping_interval);
    ping->async_wait([&, st, ping](beast::error_code ec) {
      if (ec || st->done) return;
      st->writes.push_back(protocol::write_signal_frame(protocol::frames::Ping{}));
      pump_writes();
      tick();
    });
  };

  auto on_open = [&, st] {
    result.connected = true;
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    st->writes.push_back(protocol::write_signal_frame(protocol::frames::Hello{"host", device_id, std::nullopt}));
    ws.text(true);
    auto hello = std::make_shared<std::string>(std::move(st->writes.back()));
    st->writes.pop_back();
    st->writing = true;
    ws.async_write(asio::buffer(*hello), [&, st, hello](beast::error_code ec, std::size_t) {
      st->writing = false;
      if (ec) {
        finish(Outcome::HelloFailed);
        return;
      }
      st->hello_sent = true;
      status::set_socket(status::SocketState::Connected);
      {
        std::lock_guard lock(mu);
        flush_outgoing = [&ioc, take_outgoing] { asio::post(ioc, take_outgoing); };
      }
      tick();
      read_next();
      take_outgoing();
    });
  };

  auto on_tcp = [&, st](beast::error_code ec) {
    if (ec) return finish(Outcome::Lost);
    ws.set_option(websocket::stream_base::decorator(
        [protocol = req.protocol](websocket::request_type& r) { r.set(beast::http::field::sec_websocket_protocol, protocol); }));
    auto handshake = [&, st] {
      const std::string host = req.host.find(':') != std::string::npos ? "[" + req.host + "]:" + req.port
                                                                         : req.host + ":" + req.port;
      ws.async_handshake(st->response, host, req.target, [&, st](beast::error_code ec2) {
        if (ec2) {
          if (st->response.result_int() == 401) result.handshake_401 = true;
          return finish(Outcome::Lost);
        }
        on_open();
      });
    };
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
      if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), req.host.c_str())) return finish(Outcome::Lost);
      ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(req.host));
      ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&, st, handshake](beast::error_code ec2) {
        if (ec2) return finish(Outcome::Lost);
        handshake();
      });
    } else {
      handshake();
    }
  };

  beast::get_lowest_layer(ws).expires_after(options.connect_timeout);
  resolver->async_resolve(req.host, req.port, [&, st, resolver, on_tcp](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return finish(Outcome::Lost);
    beast::get_lowest_layer(ws).async_connect(results, [on_tcp](beast::error_code ec2, const tcp::endpoint&) { on_tcp(ec2); });
  });
  ioc.run();
  if (!st->done) result.outcome = Outcome::Stopped;  // the client was dropped
}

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
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, ctx);
      drive(ws, ioc, req, result);
    } else {
      websocket::stream<beast::tcp_stream> ws(ioc);
      drive(ws, ioc, req, result);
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
