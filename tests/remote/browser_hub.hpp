// A hub for a real browser as the phone, on 127.0.0.1: the program's
// signalling socket ("/remote-ws": hello answered, pings ponged, the
// program's "signal" frames handed to the page), the phone page's socket
// ("/phone-ws": its "signal" frames go to the program as the viewer's, its
// other messages to the test, its going away to the program as
// "peer_left"), and the page itself ("/phone.html"). One I/O thread runs
// every connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace korvale::testsupport {

class BrowserHub {
 public:
  explicit BrowserHub(std::string html) : html_(std::move(html)), acceptor_(ioc_) {
    namespace asio = boost::asio;
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    accept();
    io_ = std::thread([this] { ioc_.run(); });
  }
  ~BrowserHub() {
    ioc_.stop();
    if (io_.joinable()) io_.join();
  }
  BrowserHub(const BrowserHub&) = delete;
  BrowserHub& operator=(const BrowserHub&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::string page_url() const { return base_url() + "/phone.html"; }

  // The next message the page sent the test whose "t" is `t` (earlier ones
  // of other kinds are kept), waited for.
  std::optional<Json> await(const std::string& t, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    arrived_.wait_for(lock, limit, [&] {
      for (auto it = from_page_.begin(); it != from_page_.end(); ++it)
        if ((*it)["t"] == t) {
          found = *it;
          from_page_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }
  // Everything the page reported that no one waited for (for failure texts).
  std::string leftovers() {
    std::lock_guard lock(mu_);
    std::string out;
    for (auto& m : from_page_) out += m.dump() + "\n";
    return out;
  }
  // One message to the page.
  void tell_page(Json message) {
    boost::asio::post(ioc_, [this, text = message.dump()] {
      if (auto p = page_.lock()) p->send(text);
    });
  }
  // Frames the program sent (their "t"), in order.
  std::vector<std::string> program_frames() {
    std::lock_guard lock(mu_);
    return program_frames_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using Ws = boost::beast::websocket::stream<tcp::socket>;

  // One WebSocket connection, of the program or of the page.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(BrowserHub& hub, tcp::socket sock, bool page) : hub(hub), ws(std::move(sock)), page(page) {}
    BrowserHub& hub;
    Ws ws;
    bool page;
    boost::beast::flat_buffer buf;
    std::deque<std::string> queue;

    void start(const boost::beast::http::request<boost::beast::http::string_body>& req) {
      const std::string proto(req[boost::beast::http::field::sec_websocket_protocol]);
      ws.set_option(boost::beast::websocket::stream_base::decorator([proto](boost::beast::websocket::response_type& r) {
        if (!proto.empty()) r.set(boost::beast::http::field::sec_websocket_protocol, proto);
      }));
      boost::beast::error_code ec;
      ws.accept(req, ec);
      if (ec) return;
      ws.text(true);
      if (page) hub.page_ = weak_from_this();
      read();
    }
    void read() {
      ws.async_read(buf, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
        if (ec) return self->ended();
        std::string text = boost::beast::buffers_to_string(self->buf.data());
        self->buf.consume(self->buf.size());
        self->hub.handle(*self, text);
        self->read();
      });
    }
    void ended() {
      // The page went (a reload, a close): the hub tells the program, as
      // the real one does when the viewer's socket closes.
      if (page && hub.page_.lock().get() == this) {
        hub.page_.reset();
        if (auto p = hub.program_.lock()) p->send(R"({"t":"peer_left","role":"viewer"})");
      }
    }
    void send(std::string text) {
      queue.push_back(std::move(text));
      if (queue.size() == 1) write();
    }
    void write() {
      ws.async_write(boost::asio::buffer(queue.front()), [self = shared_from_this()](boost::beast::error_code ec,
                                                                                      std::size_t) {
        if (ec) return;
        self->queue.pop_front();
        if (!self->queue.empty()) self->write();
      });
    }
  };

  void handle(Conn& c, const std::string& text) {
    Json m = Json::parse(text, nullptr, false);
    if (!m.is_object() || !m.contains("t") || !m["t"].is_string()) return;
    const std::string t = m["t"];
    if (!c.page) {
      {
        std::lock_guard lock(mu_);
        program_frames_.push_back(t);
      }
      if (t == "hello") {
        program_ = c.weak_from_this();
        c.send(R"({"t":"hello_ok","role":"hub"})");
      } else if (t == "ping") {
        c.send(R"({"t":"pong"})");
      } else if (t == "signal") {
        if (auto p = page_.lock()) p->send(Json{{"t", "signal"}, {"payload", m["payload"]}}.dump());
      }
      return;
    }
    if (t == "signal") {
      if (auto p = program_.lock()) p->send(Json{{"t", "signal"}, {"from", "viewer"}, {"payload", m["payload"]}}.dump());
      return;
    }
    {
      std::lock_guard lock(mu_);
      from_page_.push_back(std::move(m));
    }
    arrived_.notify_all();
  }

  void accept() {
    acceptor_.async_accept([this](boost::beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      namespace http = boost::beast::http;
      auto buf = std::make_shared<boost::beast::flat_buffer>();
      auto req = std::make_shared<http::request<http::string_body>>();
      auto s = std::make_shared<tcp::socket>(std::move(sock));
      http::async_read(*s, *buf, *req, [this, s, buf, req](boost::beast::error_code ec, std::size_t) {
        if (ec) return;
        const std::string target(req->target());
        if (boost::beast::websocket::is_upgrade(*req) && (target == "/remote-ws" || target == "/phone-ws")) {
          std::make_shared<Conn>(*this, std::move(*s), target == "/phone-ws")->start(*req);
          return;
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(req->version());
        res->keep_alive(false);
        if (target == "/phone.html") {
          res->result(http::status::ok);
          res->set(http::field::content_type, "text/html; charset=utf-8");
          res->body() = html_;
        } else {
          res->result(http::status::not_found);
          res->body() = "not found";
        }
        res->prepare_payload();
        http::async_write(*s, *res, [s, res](boost::beast::error_code, std::size_t) {
          boost::beast::error_code ignored;
          s->shutdown(tcp::socket::shutdown_both, ignored);
        });
      });
      accept();
    });
  }
  std::string html_;
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread io_;
  std::weak_ptr<Conn> program_, page_;  // touched on the I/O thread only
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Json> from_page_;
  std::vector<std::string> program_frames_;
};

}  // namespace korvale::testsupport
