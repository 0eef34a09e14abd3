// Helpers for the agent server's tests: an app per test with its data folder
// in a temporary HOME, a raw HTTP/1.1 client over loopback (keep-alive), and
// ports that are free or held busy.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"

namespace korvale::testsupport {

// A listener on 127.0.0.1 that keeps a port busy while it lives; `reusable`
// binds it as most servers do (SO_REUSEADDR), past connections of others
// waiting out their TIME_WAIT on the port.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port = 0, bool reusable = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (reusable) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { release(); }
  HeldPort(HeldPort&& o) noexcept : fd_(o.fd_), port_(o.port_), ok_(o.ok_) { o.fd_ = -1; }
  HeldPort(const HeldPort&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

// Whether 127.0.0.1:`port` can be bound now.
inline bool port_free(std::uint16_t port) { return HeldPort(port).ok(); }

// A start port P with P..P+2 free at the time of the call.
inline std::uint16_t free_port_run(int count = 3) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::uint16_t p = HeldPort(0).port();
    if (p == 0 || p > 65000) continue;
    bool all = true;
    for (int i = 1; i < count && all; ++i) all = port_free(static_cast<std::uint16_t>(p + i));
    if (all) return p;
  }
  return 0;
}

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

// One keep-alive connection to 127.0.0.1:port.
class RawHttp {
 public:
  explicit RawHttp(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawHttp() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawHttp(const RawHttp&) = delete;
  bool connected() const { return connected_; }

  bool send_raw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends one request; "Host" defaults to 127.0.0.1:port (pass an empty
  // value in `headers` as {"host", ""} to leave it out... use `no_host`).
  std::optional<RawResponse> request(const std::string& method, const std::string& target, const std::string& body = "",
                                     std::vector<std::pair<std::string, std::string>> headers = {},
                                     bool no_host = false) {
    std::ostringstream req;
    req << method << " " << target << " HTTP/1.1\r\n";
    bool has_host = no_host;
    for (auto& [k, v] : headers)
      if (k == "Host" || k == "host") has_host = true;
    if (!has_host) req << "Host: 127.0.0.1:" << port_ << "\r\n";
    for (auto& [k, v] : headers) req << k << ": " << v << "\r\n";
    if (!body.empty() || method == "POST") req << "Content-Length: " << body.size() << "\r\n";
    req << "\r\n" << body;
    // A refused body may cut the sending short; the answer is read anyway.
    (void)send_raw(req.str());
    return read_response();
  }

  // Reads one response (Content-Length framing); nullopt on close or time-out.
  std::optional<RawResponse> read_response(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(deadline)) return std::nullopt;
    RawResponse r;
    std::istringstream head(buf_.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    if (line.size() < 12) return std::nullopt;
    r.status = std::stoi(line.substr(9, 3));
    std::size_t length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon), v = line.substr(colon + 1);
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      if (k == "content-length") length = std::stoul(v);
      r.headers.emplace_back(k, v);
    }
    buf_.erase(0, head_end + 4);
    while (buf_.size() < length)
      if (!fill(deadline)) return std::nullopt;
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the peer closed the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char c[512];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return true;
      buf_.append(c, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char c[65536];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return false;
      buf_.append(c, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }
  int fd_ = -1;
  std::uint16_t port_;
  bool connected_ = false;
  std::string buf_;
};

// The refusals of a tool call without a session, and of one over the budget.
inline const std::string kReconnectText =
    "Korvale does not recognise this session — it may have restarted. Reconnect by sending initialize again, "
    "then retry.";
inline const std::string kRateText =
    "You are calling faster than this board can be drawn on. Wait a moment and retry — up to 30 calls in a "
    "burst, then about 3 a second. Group your shapes into add_elements calls of a few at a time rather than one "
    "call per shape.";

// The application-data folder of an app in `home`.
inline std::filesystem::path data_dir_in(const std::filesystem::path& home) {
  return home / "data" / std::string(fw::APP_IDENTIFIER);
}

}  // namespace korvale::testsupport
