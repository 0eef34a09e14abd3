// Keep-alive "tools/list" and "ping" on loopback: our agent server against a
// server made with the official MCP SDK (Node, streamable HTTP transport with
// JSON responses) serving the same 34-tool manifest, in one run, requests to
// the two alternating. Prints p50 and p99 of each and their ratios (ours /
// SDK; the goal for tools/list is 0.5 or less for both). Needs the MCP clients in the deps cache (scripts/bootstrap).
// Run: scripts/bench (or build/bin/bench_mcp_rpc [requests]).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "modules/board/mcp/server.hpp"
#include "modules/board/mcp/tools.hpp"
#include "temp_home.hpp"
#include "util/json_write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;
using Clock = std::chrono::steady_clock;

// One keep-alive HTTP/1.1 connection; responses framed by Content-Length.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool ok() const { return ok_; }

  // Posts `body` to "/mcp"; answers the status (0 on failure).
  int post(const std::string& body, const std::vector<std::string>& headers) {
    std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t done = 0; done < req.size();) {
      ssize_t n = ::send(fd_, req.data() + done, req.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return 0;
      done += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    const std::string head = buf_.substr(0, head_end);
    int status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    session_.reset();
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
    if (auto at = lower.find("\r\nmcp-session-id:"); at != std::string::npos) {
      auto end = head.find("\r\n", at + 2);
      std::string v = head.substr(at + 17, end - at - 17);
      v.erase(0, v.find_first_not_of(' '));
      session_ = v;
    }
    buf_.erase(0, head_end + 4);
    while (buf_.size() < length)
      if (!fill()) return 0;
    body_ = buf_.substr(0, length);
    buf_.erase(0, length);
    return status;
  }
  const std::optional<std::string>& session() const { return session_; }
  const std::string& body() const { return body_; }

 private:
  bool fill() {
    char c[65536];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) return false;
    buf_.append(c, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::uint16_t port_;
  bool ok_ = false;
  std::string buf_, body_;
  std::optional<std::string> session_;
};

struct Latencies {
  double p50 = 0, p99 = 0;
};

Latencies percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  return {at(0.50), at(0.99)};
}

struct Series {
  Latencies list, ping;
};

// An initialized session on one keep-alive connection.
class Session {
 public:
  Session(std::uint16_t port, const std::string& token) : c_(port) {
    if (!c_.ok()) return;
    if (!token.empty()) headers_.push_back("Authorization: Bearer " + token);
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
        R"("clientInfo":{"name":"bench","version":"1.0.0"}}})";
    if (c_.post(init, headers_) != 200 || !c_.session()) return;
    headers_.push_back("Mcp-Session-Id: " + *c_.session());
    headers_.push_back("Mcp-Protocol-Version: 2025-06-18");
    ok_ = c_.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", headers_) == 202;
  }
  bool ok() const { return ok_; }
  // Microseconds for one request of `method`, or a negative number on failure.
  double time(const char* method, int id) {
    const std::string body =
        std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"method":")" + method + "\"}";
    auto t0 = Clock::now();
    if (c_.post(body, headers_) != 200) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }

 private:
  Connection c_;
  std::vector<std::string> headers_;
  bool ok_ = false;
};

// `count` requests of `method` on each session, alternating ours and the
// baseline's so both see the same machine.
std::optional<std::pair<Latencies, Latencies>> alternate(Session& ours, Session& base, const char* method, int count) {
  std::vector<double> a, b;
  for (int i = 0; i < count; ++i) {
    const double x = ours.time(method, i + 2), y = base.time(method, i + 2);
    if (x < 0 || y < 0) return std::nullopt;
    a.push_back(x);
    b.push_back(y);
  }
  return std::pair{percentiles(std::move(a)), percentiles(std::move(b))};
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string deps_dir() {
  const char* cache = std::getenv("KORVALE_DEPS_CACHE");
  const passwd* pw = ::getpwuid(::getuid());
  std::string base = cache && *cache ? cache : std::string(pw ? pw->pw_dir : "/root") + "/.cache/korvale/deps";
  return base + "/mcp-clients";
}

// Starts the SDK server; answers its pid once it listens (-1 on failure).
pid_t start_sdk_server(const std::string& deps, std::uint16_t port, const fs::path& manifest) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const std::string script = std::string(KORVALE_SOURCE_DIR) + "/bench/node/mcp_sdk_server.mjs";
  const std::string port_text = std::to_string(port);
  const std::string manifest_text = manifest.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("node", "node", script.c_str(), deps.c_str(), port_text.c_str(), manifest_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  pollfd p{out[0], POLLIN, 0};
  while (said.find("listening") == std::string::npos && ::poll(&p, 1, 20000) > 0) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (said.find("listening") == std::string::npos) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void print(const char* who, const Series& s) {
  std::printf("%-8s tools/list p50 %8.1f us  p99 %8.1f us   ping p50 %8.1f us  p99 %8.1f us\n", who, s.list.p50,
              s.list.p99, s.ping.p50, s.ping.p99);
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that is a number sets the requests per method.
  const int count = argc > 1 && argv[1][0] != '-' ? std::max(100, std::atoi(argv[1])) : 5000;
  const fs::path root = bench::enter_temp_home();

  fw::Builder b;
  auto built = b.build(fw::Context{fw::korvale_config(), {}});
  if (!built) {
    std::fprintf(stderr, "app: %s\n", built.error().c_str());
    return 1;
  }
  const fw::AppHandle app = built->handle();
  if (auto started = board::mcp::server::start(app, free_port()); !started) {
    std::fprintf(stderr, "server: %s\n", started.error().c_str());
    return 1;
  }
  auto status = board::mcp::server::status(app);

  const fs::path manifest = root / "manifest.json";
  std::ofstream(manifest) << util::to_json_sorted(board::mcp::tools::manifest(false));
  const std::uint16_t sdk_port = free_port();
  pid_t sdk = start_sdk_server(deps_dir(), sdk_port, manifest);
  if (sdk < 0) {
    std::fprintf(stderr, "the SDK server did not start (are the MCP clients in %s?)\n", deps_dir().c_str());
    board::mcp::server::stop(app);
    return 1;
  }
  std::optional<Series> ours, base;
  {
    Session our_session(status->port, status->token), sdk_session(sdk_port, "");
    if (our_session.ok() && sdk_session.ok()) {
      alternate(our_session, sdk_session, "tools/list", count / 10 + 1);  // warm-up
      auto list = alternate(our_session, sdk_session, "tools/list", count);
      auto ping = alternate(our_session, sdk_session, "ping", count);
      if (list && ping) {
        ours = Series{list->first, ping->first};
        base = Series{list->second, ping->second};
      }
    }
  }
  ::kill(sdk, SIGTERM);
  ::waitpid(sdk, nullptr, 0);
  board::mcp::server::stop(app);
  fs::remove_all(root);
  if (!ours || !base) {
    std::fprintf(stderr, "a server did not answer as expected\n");
    return 1;
  }
  print("korvale", *ours);
  print("sdk", *base);
  std::printf("p50 ratio tools/list: %.3f\n", ours->list.p50 / base->list.p50);
  std::printf("p99 ratio tools/list: %.3f\n", ours->list.p99 / base->list.p99);
  std::printf("p50 ratio ping: %.3f\n", ours->ping.p50 / base->ping.p50);
  std::printf("p99 ratio ping: %.3f\n", ours->ping.p99 / base->ping.p99);
  return 0;
}
