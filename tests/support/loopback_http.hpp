// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// keep-alive, every request recorded, and answers shaped by a handler that can
// inject faults (a late head, a late or trickling body, a cut connection, a
// dropped request). It serves only the loopback address and stops by itself
// when destroyed.
//
//   LoopbackHttpServer server([](const HttpRequest& r) {
//     return HttpResponse{.status = 200, .body = "hello"};
//   });
//   server.base_url();   // "http://127.0.0.1:PORT"
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvale::testsupport {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay_head{0};  // before the status line
  std::chrono::milliseconds delay_body{0};  // between the head and the body
  std::optional<std::size_t> cut_after;     // send this many body bytes, then close
  std::optional<std::uint64_t> content_length;  // declared length (default: body size)
  bool drop = false;                        // close without answering
  std::size_t trickle = 0;                  // send the body in pieces of this size...
  std::chrono::milliseconds trickle_delay{0};  // ...with this pause between them
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests received so far, in arrival order.
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t connections_accepted() const { return accepted_.load(); }

  // Closes the listener and every connection; waits for their threads.
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(workers_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // Sleeps, but wakes at once when the server stops. Answers false when stopping.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return !stopping();
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopping_; });
  }

  void accept_loop() {
    while (!stopping()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }

  bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one request; nullopt when the peer closed or the server stops.
  std::optional<HttpRequest> read_request(int fd, std::string& buf) {
    auto fill = [&]() -> bool {
      for (;;) {
        if (stopping()) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 20);
        if (r == 0) continue;
        if (r < 0) return false;
        char tmp[16384];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
      }
    };
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    HttpRequest req;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::stoul(*cl);
    while (buf.size() < length)
      if (!fill()) return std::nullopt;
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    return req;
  }

  void serve(int fd) {
    std::string buf;
    for (;;) {
      auto req = read_request(fd, buf);
      if (!req) break;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(*req);
      }
      HttpResponse res = handler_(*req);
      if (res.drop) break;
      if (!pause(res.delay_head)) break;
      std::string head = "HTTP/1.1 " + std::to_string(res.status) + " X\r\n";
      bool has_length = false;
      for (auto& [k, v] : res.headers) {
        head += k + ": " + v + "\r\n";
        if (lower(k) == "content-length") has_length = true;
      }
      if (!has_length)
        head += "Content-Length: " + std::to_string(res.content_length.value_or(res.body.size())) + "\r\n";
      head += "\r\n";
      if (!send_all(fd, head)) break;
      if (!pause(res.delay_body)) break;
      std::string_view body = res.body;
      if (res.cut_after) body = body.substr(0, std::min(*res.cut_after, body.size()));
      bool ok = true;
      if (res.trickle > 0) {
        while (ok && !body.empty()) {
          std::size_t n = std::min(res.trickle, body.size());
          ok = send_all(fd, body.substr(0, n)) && (body.size() == n || pause(res.trickle_delay));
          body.remove_prefix(n);
        }
      } else {
        ok = send_all(fd, body);
      }
      if (!ok || res.cut_after || res.content_length) break;
      if (auto c = req->header("connection"); c && lower(*c) == "close") break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
  std::atomic<std::size_t> accepted_{0};
};

}  // namespace korvale::testsupport
