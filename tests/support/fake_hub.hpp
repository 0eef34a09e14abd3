// A fake signalling hub on 127.0.0.1 (Boost.Beast, one connection at a
// time): it accepts "/remote-ws" upgrades, echoes the subprotocol and runs a
// script per connection; `refuse_with` answers the upgrade with an HTTP
// status instead.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvale::testsupport {

namespace hub_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace hub_detail

using namespace hub_detail;

// One fake hub on 127.0.0.1. `script` runs per accepted connection after the
// handshake; `refuse_with` answers the upgrade with that HTTP status instead.
class FakeHub {
 public:
  using Script = std::function<void(websocket::stream<tcp::socket>&)>;
  FakeHub() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHub() {
    stop_ = true;
    // A blocking accept does not notice the acceptor closing: wake it with a connection.
    beast::error_code ec;
    asio::io_context ioc;
    tcp::socket poke(ioc);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    acceptor_.close(ec);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  void set_script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  std::atomic<int> refuse_with{0};
  std::vector<std::string> protocols() {
    std::lock_guard lock(mu_);
    return protocols_;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void serve() {
    while (!stop_) {
      beast::error_code ec;
      tcp::socket sock(ioc_);
      acceptor_.accept(sock, ec);
      if (ec || stop_) return;
      try {
        beast::flat_buffer buf;
        beast::http::request<beast::http::string_body> req;
        beast::http::read(sock, buf, req);
        {
          std::lock_guard lock(mu_);
          protocols_.push_back(std::string(req[beast::http::field::sec_websocket_protocol]));
          targets_.push_back(std::string(req.target()));
        }
        if (int status = refuse_with.load()) {
          beast::http::response<beast::http::string_body> res{static_cast<beast::http::status>(status), 11};
          res.body() = "no";
          res.prepare_payload();
          beast::http::write(sock, res);
          continue;
        }
        websocket::stream<tcp::socket> ws(std::move(sock));
        const std::string proto(req[beast::http::field::sec_websocket_protocol]);
        ws.set_option(websocket::stream_base::decorator(
            [proto](websocket::response_type& r) { r.set(beast::http::field::sec_websocket_protocol, proto); }));
        ws.accept(req);
        Script s;
        {
          std::lock_guard lock(mu_);
          s = script_;
        }
        if (s) s(ws);
      } catch (const std::exception&) {
      }
    }
  }
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Script script_;
  std::vector<std::string> protocols_, targets_;
};

inline std::string read_text(websocket::stream<tcp::socket>& ws) {
  beast::flat_buffer b;
  ws.read(b);
  return beast::buffers_to_string(b.data());
}

}  // namespace korvale::testsupport
