// korvale-phone: a test phone for remote hosting, with the hub in the same process.
//
//   korvale-phone --hub PORT [--seconds N]
//
// Serves "/remote-ws" on 127.0.0.1:PORT (0: any free port) as the hub does:
// echoes the client's subprotocol, answers a hello with
// {"t":"hello_ok","role":"hub"} and a ping with a pong. Plays the phone: a
// WebRTC offerer on 127.0.0.1 with 8 receive-only H.264 m-lines (payload
// type 96), one receive-only Opus m-line (109) and the data channel "ctrl";
// it sends its offer as a "signal" frame every 3 s until answered. Each line
// on standard input goes out as one data-channel message once the channel is
// open, except these, which drive the hub and run in order:
//   !hub <text>     <text> goes to the program as one frame, as it is
//   !offer          the phone's offer goes out now, then every 3 s until answered
//   !leave          the phone hangs up ("peer_left" to the program) and a new
//                   phone prepares its offer, sent on the next "!offer"
// Prints, one line each and line-buffered:
//   hub <port>                  first, once listening
//   answer <origin>             each answer from the program, with its "o=" line
//   left                        a "!leave" is done ("peer_left" queued for the program)
//   dc <text>                   each message received on the data channel
//   video <m-line> <w>x<h>      each video m-line's first decoded frame
//   frames <m-line> <n>         at the end, decoded frames per video m-line
//   audio <packets>             at the end, Opus packets received
// It ends after N seconds (default 30). Exit status 2: usage error or the
// port cannot be had; 1: the phone could not start.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cerrno>
#include <optional>
#include <stop_token>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "modules/remote/peer/rtc_phone.hpp"
#include "util/result.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using korvale::Json;
using namespace std::chrono_literals;

namespace {

std::mutex OUT_LOCK;
void say(const std::string& line) {
  std::lock_guard lock(OUT_LOCK);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::cerr << "usage: korvale-phone --hub PORT [--seconds N]\n";
  return 2;
}

class Conn;

// The phone's state the hub and standard input share. `phone`, `offer`,
// `answered` and `generation` are guarded by `mu`; `conn` is touched only on
// the io thread, where the phone is also replaced.
struct Shared {
  std::mutex mu;
  std::condition_variable_any changed;  // a data channel opened, or the phone was replaced
  std::shared_ptr<korvale::remote::rtc::Phone> phone;
  std::string offer;
  bool answered = false;
  // Counts the phones replaced: an offer repeat timed for one phone sends
  // nothing once another took its place.
  std::uint64_t generation = 0;
  std::weak_ptr<Conn> conn;

  std::shared_ptr<korvale::remote::rtc::Phone> current() {
    std::lock_guard lock(mu);
    return phone;
  }
};

// Standard input line by line, as `std::getline` splits it; none at its end
// or once `wake` was called (from any thread).
class InputLines {
 public:
  InputLines() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
  ~InputLines() {
    if (wake_ >= 0) ::close(wake_);
  }
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  void wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  std::optional<std::string> next() {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, std::string());
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, wake_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (wake_ >= 0 && fds[1].revents != 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended_ = true;
      else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int wake_;
  std::string buffer_;
  bool ended_ = false;
};

// One WebSocket connection of the program to the hub; lives on the io thread.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(tcp::socket sock, Shared& shared) : ws_(std::move(sock)), timer_(ws_.get_executor()), shared_(shared) {}

  void start(const beast::http::request<beast::http::string_body>& req) {
    const std::string proto(req[beast::http::field::sec_websocket_protocol]);
    ws_.set_option(websocket::stream_base::decorator([proto](websocket::response_type& r) {
      if (!proto.empty()) r.set(beast::http::field::sec_websocket_protocol, proto);
    }));
    beast::error_code ec;
    ws_.accept(req, ec);
    if (ec) return;
    ws_.text(true);
    read();
  }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->timer_.cancel();
        return;
      }
      std::string text = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      self->handle(text);
      self->read();
    });
  }

  void handle(const std::string& text) {
    Json frame = Json::parse(text, nullptr, false);
    if (!frame.is_object() || !frame.contains("t") || !frame["t"].is_string()) return;
    const std::string t = frame["t"];
    if (t == "hello") {
      send(R"({"t":"hello_ok","role":"hub"})");
      shared_.conn = weak_from_this();
      offer_loop();
    } else if (t == "ping") {
      send(R"({"t":"pong"})");
    } else if (t == "signal" && frame.contains("payload") && frame["payload"].is_object() &&
               frame["payload"].value("type", "") == "answer") {
      const std::string sdp = frame["payload"].value("sdp", "");
      const auto o = sdp.find("o=");
      say("answer " + (o == std::string::npos ? std::string() : sdp.substr(o, sdp.find_first_of("\r\n", o) - o)));
      std::shared_ptr<korvale::remote::rtc::Phone> phone;
      {
        std::lock_guard lock(shared_.mu);
        if (shared_.answered) return;
        phone = shared_.phone;
      }
      auto r = phone->accept(frame["payload"].dump());
      if (!r) {
        std::cerr << "korvale-phone: " << r.error() << "\n";
        return;
      }
      std::lock_guard lock(shared_.mu);
      if (shared_.phone == phone) shared_.answered = true;
    }
  }

 public:
  // The offer now and every 3 s until an answer came; `again` sends it once
  // even when it was answered.
  void offer_loop(bool again = false, std::optional<std::uint64_t> timed_for = std::nullopt) {
    std::string offer;
    bool answered = false;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(shared_.mu);
      answered = shared_.answered;
      offer = shared_.offer;
      generation = shared_.generation;
    }
    if (timed_for && *timed_for != generation) return;
    if (answered && !again) return;
    Json frame = Json::object();
    frame["t"] = "signal";
    frame["from"] = "viewer";
    frame["payload"] = Json::parse(offer, nullptr, false);
    { const auto o = offer.find("o="); say("DBG offer-sent " + offer.substr(o, 40)); }
    send(frame.dump());
    if (answered) return;
    timer_.expires_after(3s);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (!ec) self->offer_loop(false, generation);
    });
  }

  // The phone hung up: no more offers until the next "!offer".
  void leave() {
    timer_.cancel();
    send(R"({"t":"peer_left","role":"viewer"})");
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write();
  }
  void write() {
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  websocket::stream<tcp::socket> ws_;
  asio::steady_timer timer_;
  Shared& shared_;
  beast::flat_buffer buf_;
  std::deque<std::string> queue_;
};

// A new phone and its offer; its channel's opening wakes whoever waits on
// `shared.changed`.
korvale::Result<std::pair<std::shared_ptr<korvale::remote::rtc::Phone>, std::string>> open_phone(Shared& shared) {
  namespace rtc = korvale::remote::rtc;
  rtc::PhoneEvents events;
  events.on_message = [](const std::string& text) { say("dc " + text); };
  events.on_first_frame = [](const rtc::PhoneFrame& f) {
    say("video " + std::to_string(f.mline) + " " + std::to_string(f.width) + "x" + std::to_string(f.height));
  };
  events.on_open = [&shared] {
    { std::lock_guard lock(shared.mu); }
    shared.changed.notify_all();
  };
  auto phone = rtc::Phone::open(rtc::PhoneOptions{}, std::move(events));
  if (!phone) return std::unexpected(phone.error());
  auto offer = (*phone)->offer();
  if (!offer) return std::unexpected(offer.error());
  return std::pair{std::shared_ptr<rtc::Phone>(std::move(*phone)), std::move(*offer)};
}

void accept_loop(tcp::acceptor& acceptor, Shared& shared) {
  acceptor.async_accept([&acceptor, &shared](beast::error_code ec, tcp::socket sock) {
    if (ec) return;
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    sock.set_option(tcp::no_delay(true), ec);
    beast::http::read(sock, buf, req, ec);
    if (!ec) {
      if (req.target() == "/remote-ws" && websocket::is_upgrade(req)) {
        std::make_shared<Conn>(std::move(sock), shared)->start(req);
      } else {
        beast::http::response<beast::http::string_body> res{beast::http::status::not_found, req.version()};
        res.body() = "not found";
        res.prepare_payload();
        beast::http::write(sock, res, ec);
      }
    }
    accept_loop(acceptor, shared);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<unsigned> port;
  unsigned seconds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--hub" || a == "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || v > 65535) return usage();
      if (a == "--hub") port = static_cast<unsigned>(v);
      else seconds = static_cast<unsigned>(v);
    } else {
      return usage();
    }
  }
  if (!port) return usage();

  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  beast::error_code ec;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(*port));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "korvale-phone: cannot listen on 127.0.0.1:" << *port << ": " << ec.message() << "\n";
    return 2;
  }
  say("hub " + std::to_string(acceptor.local_endpoint().port()));

  Shared shared;
  auto first = open_phone(shared);
  if (!first) {
    std::cerr << "korvale-phone: " << first.error() << "\n";
    return 1;
  }
  shared.phone = std::move(first->first);
  shared.offer = std::move(first->second);
  accept_loop(acceptor, shared);
  std::thread io([&ioc] { ioc.run(); });

  // Standard input, line by line in order: hub commands, or one data-channel
  // message once the current phone's channel is open.
  std::jthread input([&shared, &ioc](std::stop_token stop) {
    InputLines lines;
    std::stop_callback wake(stop, [&lines] { lines.wake(); });
    auto on_hub = [&](std::function<void(Conn&)> fn) {
      asio::post(ioc, [&shared, fn = std::move(fn)] {
        if (auto c = shared.conn.lock()) fn(*c);
      });
    };
    while (auto next = lines.next()) {
      const std::string& line = *next;
      if (line.starts_with("!hub ")) {
        on_hub([text = line.substr(5)](Conn& c) { c.send(text); });
      } else if (line == "!offer") {
        on_hub([](Conn& c) { c.offer_loop(true); });
      } else if (line == "!leave") {
        auto next = open_phone(shared);
        if (!next) {
          std::cerr << "korvale-phone: " << next.error() << "\n";
          continue;
        }
        // The hang-up and the replacement are one step on the io thread, so
        // "peer_left" goes out before anything of the new phone can.
        std::promise<std::shared_ptr<korvale::remote::rtc::Phone>> replaced;
        auto old = replaced.get_future();
        asio::post(ioc, [&shared, &replaced, next = std::move(*next)]() mutable {
          if (auto c = shared.conn.lock()) c->leave();
          std::shared_ptr<korvale::remote::rtc::Phone> gone;
          {
            std::lock_guard lock(shared.mu);
            gone = std::exchange(shared.phone, std::move(next.first));
            shared.offer = std::move(next.second);
            shared.answered = false;
            ++shared.generation;
          }
          shared.changed.notify_all();
          say("left");
          replaced.set_value(std::move(gone));
        });
        old.get()->close();
      } else {
        std::shared_ptr<korvale::remote::rtc::Phone> p;
        {
          std::unique_lock lock(shared.mu);
          if (!shared.changed.wait(lock, stop, [&] { return shared.phone->channel_open(); })) return;
          p = shared.phone;
        }
        if (auto r = p->send(line); !r) std::cerr << "korvale-phone: " << r.error() << "\n";
      }
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  input.request_stop();
  input.join();
  const auto phone = shared.current();
  const auto frames = phone->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) say("frames " + std::to_string(i) + " " + std::to_string(frames[i]));
  say("audio " + std::to_string(phone->audio_packets()));
  phone->close();
  ioc.stop();
  io.join();
  std::fflush(stdout);
  return 0;
}
