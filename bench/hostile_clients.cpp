// The real program under hostile and long-running clients, measured from
// outside through its IPC socket and its agent server's port:
//
//   bodies   100 unauthenticated connections each sending most of an 8 MiB
//            body: the program's RSS before, while they are held, after.
//   fds      the program at its descriptor limit with 300 agent-server
//            connections waiting: its CPU use (share of one core) beside its
//            idle use, and how long an IPC call takes meanwhile.
//   wide     an object of 100,000 keys read over IPC and over the agent
//            server, beside a small object, and a second client's call while
//            two wide lines are in flight.
//   attack   an agent on the official MCP SDK client making 100 paced tool
//            calls, first alone, then while a program without the token
//            keeps 200 connections cycling (silent ones, and headers
//            announcing 8 MiB bodies): its success rate and call latency
//            (median, 99th percentile, slowest) both ways, the connections
//            the attacker cycled, and the program's RSS before and at the
//            peak of the attack.
//   soak     a mixed load of about twenty commands (boards, prompts, agent
//            requests; every creation paired with a deletion) for
//            KORVALE_SOAK_SECONDS (default 120): RSS after a warm-up of a
//            fifth of the time and at the end.
//
// Usage: bench_hostile_clients [bodies|fds|wide|attack|soak]... (all when none).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/mcp/hostile_flood.hpp"
#include "support/korvale_process.hpp"
#include "temp_home.hpp"

namespace korvale::bench {
namespace {

namespace ts = testsupport;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// User plus system CPU time of the process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int tcp_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One request on a new connection; the status and body of the answer.
std::pair<int, std::string> http(std::uint16_t port, const std::string& method, const std::string& target,
                                 const std::string& body, const std::string& token) {
  int fd = tcp_connect(port);
  if (fd < 0) return {0, {}};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  req += "\r\n" + body;
  send_all(fd, req);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (got.size() < 12) return {0, {}};
  auto at = got.find("\r\n\r\n");
  return {std::stoi(got.substr(9, 3)), at == std::string::npos ? "" : got.substr(at + 4)};
}

// The program in a fresh HOME, its agent server on, one IPC connection.
class Program {
 public:
  Program() {
    home_ = enter_temp_home();
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    proc_ = ts::spawn(ts::korvale_bin());
    ts::read_until(proc_.err, "ready");
    if (auto c = ts::connect_when_ready()) client_.emplace(std::move(*c));
    auto on = call("board_mcp_set_enabled", {{"enabled", true}});
    if (on.contains("ok")) {
      port_ = on["ok"]["port"].get<std::uint16_t>();
      token_ = on["ok"]["token"].get<std::string>();
    }
  }
  ~Program() {
    client_.reset();
    ::kill(proc_.pid, SIGTERM);
    if (ts::wait_exit(proc_.pid) < 0) {
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
    }
    ::close(proc_.out);
    ::close(proc_.err);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  bool ok() const { return client_.has_value() && port_ != 0; }

  Json call(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    if (!client_ || !client_->send({{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}}))
      return Json{{"error", "send failed"}};
    auto r = client_->next_matching("id", id, std::chrono::seconds(60));
    return r ? *r : Json{{"error", "no reply"}};
  }
  // Reads (and drops) what the program wrote to standard error meanwhile.
  void drain_err() { (void)ts::read_until(proc_.err, "", std::chrono::seconds(0)); }

  pid_t pid() const { return proc_.pid; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  std::filesystem::path home_;
  ts::Proc proc_;
  std::optional<ts::SocketClient> client_;
  std::uint16_t port_ = 0;
  std::string token_;
  int next_id_ = 0;
};

void bodies() {
  Program p;
  if (!p.ok()) return (void)std::printf("bodies: the program did not start\n");
  const double before = rss_mib(p.pid());
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(8 * 1024 * 1024 - 4096) + "\r\n\r\n";
  std::vector<int> fds;
  const std::string chunk(1 << 20, ' ');
  for (int i = 0; i < 100; ++i) {
    int fd = tcp_connect(p.port());
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    send_all(fd, head);
    fds.push_back(fd);
  }
  // Push as much of each body as the peer takes, never the last bytes.
  double peak = before;
  for (int round = 0; round < 8; ++round) {
    for (int fd : fds) (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    peak = std::max(peak, rss_mib(p.pid()));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  peak = std::max(peak, rss_mib(p.pid()));
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double after = rss_mib(p.pid());
  std::printf("bodies: 100 unauthenticated 8 MiB bodies: rss %.1f MiB before, %.1f MiB held (+%.1f), %.1f MiB after close\n",
              before, peak, peak - before, after);

  // Authenticated large bodies are read; their memory comes back.
  const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                          std::string(8 * 1024 * 1024 - 200, 'x') + "\"}}";
  double auth_peak = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) ts.emplace_back([&] { (void)http(p.port(), "POST", "/mcp", big, p.token()); });
  for (int i = 0; i < 20; ++i) {
    auth_peak = std::max(auth_peak, rss_mib(p.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : ts) t.join();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("bodies: 16 authenticated 8 MiB pings at once: rss peak %.1f MiB, %.1f MiB after\n", auth_peak,
              rss_mib(p.pid()));
}

void fds() {
  Program p;
  if (!p.ok()) return (void)std::printf("fds: the program did not start\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double c0 = cpu_seconds(p.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle = (cpu_seconds(p.pid()) - c0) / 3.0;

  std::size_t open_now = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid()) + "/fd")) ++open_now;
  rlimit old{};
  ::prlimit(p.pid(), RLIMIT_NOFILE, nullptr, &old);
  rlimit tight = old;
  tight.rlim_cur = open_now + 8;
  ::prlimit(p.pid(), RLIMIT_NOFILE, &tight, nullptr);
  std::vector<int> conns;
  for (int i = 0; i < 300; ++i)
    if (int fd = tcp_connect(p.port()); fd >= 0) conns.push_back(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c0 = cpu_seconds(p.pid());
  auto t = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double limited = (cpu_seconds(p.pid()) - c0) / (ms_since(t) / 1000.0);
  auto t_ipc = Clock::now();
  Json r = p.call("net_state_get");
  const double ipc_ms = ms_since(t_ipc);
  std::printf("fds: at the descriptor limit with 300 connections: %.1f%% of a core (idle %.1f%%); IPC call %s in %.1f ms\n",
              limited * 100, idle * 100, r.contains("ok") ? "answered" : "FAILED", ipc_ms);
  ::prlimit(p.pid(), RLIMIT_NOFILE, &old, nullptr);
  for (int fd : conns) ::close(fd);
  p.drain_err();
}

std::string object_of(int keys) {
  std::string o = "{";
  for (int i = 0; i < keys; ++i) o += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return o + "}";
}

void wide() {
  Program p;
  if (!p.ok()) return (void)std::printf("wide: the program did not start\n");
  auto ipc_ms = [&](const std::string& args) {
    auto c = ts::SocketClient::connect();
    auto t = Clock::now();
    c->send_line(R"({"id":1,"command":"net_state_get","window":"main","args":)" + args + "}");
    auto r = c->next_matching("id", 1, std::chrono::seconds(120));
    return r && r->contains("ok") ? ms_since(t) : -1.0;
  };
  auto mcp_ms = [&](const std::string& params) {
    auto t = Clock::now();
    auto [status, body] = http(p.port(), "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + params + "}",
                               p.token());
    return status == 200 ? ms_since(t) : -1.0;
  };
  const std::string small = object_of(10), big = object_of(100000);
  (void)ipc_ms(small);
  std::printf("wide: IPC 10 keys %.2f ms, 100,000 keys %.1f ms\n", ipc_ms(small), ipc_ms(big));
  (void)mcp_ms(small);
  std::printf("wide: MCP 10 keys %.2f ms, 100,000 keys %.1f ms\n", mcp_ms(small), mcp_ms(big));

  // Two wide lines in flight, then a small call from a third client.
  auto a = ts::SocketClient::connect(), b = ts::SocketClient::connect(), c = ts::SocketClient::connect();
  const std::string line = R"({"id":1,"command":"net_state_get","window":"main","args":)" + big + "}";
  std::thread ta([&] { a->send_line(line); }), tb([&] { b->send_line(line); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto t = Clock::now();
  c->send({{"id", 7}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}});
  auto r = c->next_matching("id", 7, std::chrono::seconds(60));
  std::printf("wide: a third client's call during two wide lines: %s in %.1f ms\n", r ? "answered" : "FAILED", ms_since(t));
  ta.join();
  tb.join();
  (void)a->next_matching("id", 1, std::chrono::seconds(60));
  (void)b->next_matching("id", 1, std::chrono::seconds(60));
}

// The SDK client, installed into the dependency cache by the bootstrap.
std::string mcp_clients_dir() {
  const char* cache = std::getenv("KORVALE_DEPS_CACHE");
  const passwd* pw = ::getpwuid(::getuid());
  std::string base = cache && *cache ? cache : std::string(pw ? pw->pw_dir : "/root") + "/.cache/korvale/deps";
  return base + "/mcp-clients";
}

struct CallFigures {
  int calls = 0, ok = 0, within_1s = 0;
  double median = 0, p99 = 0, slowest = 0;
  double connect = -1;  // initialize and the rest of the session set-up
};

// 100 tool calls by one agent on the SDK client, 250 ms apart.
// Each run as an agent of its own name, with a full rate budget.
CallFigures paced_calls(const Program& p, const std::string& deps, const std::string& agent) {
  auto proc = ts::spawn("/usr/bin/env", {"node", std::string(KORVALE_SOURCE_DIR) + "/tests/e2e/mcp_paced_calls.mjs", deps,
                                         std::to_string(p.port()), p.token(), "100", "250", "list_boards", agent});
  std::string out = ts::read_until(proc.out, "{\"done\":true}", std::chrono::seconds(300));
  (void)ts::wait_exit(proc.pid, std::chrono::seconds(20));
  ::close(proc.out);
  ::close(proc.err);
  CallFigures f;
  std::vector<double> ms;
  std::string failures;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("connected")) f.connect = j["connected"].get<double>();
    if (!j.is_object() || !j.contains("ok")) continue;
    ++f.calls;
    if (j["ok"] != true) {
      if (failures.size() < 600) failures += "  " + line + "\n";
      continue;
    }
    ++f.ok;
    ms.push_back(j["ms"].get<double>());
    if (ms.back() < 1000) ++f.within_1s;
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.slowest = ms.back();
  }
  if (!failures.empty()) std::printf("attack: failed calls:\n%s", failures.c_str());
  return f;
}

void print_calls(const char* when, const CallFigures& f) {
  std::printf(
      "attack: %s: session set up in %.0f ms; %d/%d calls served (%d within 1 s); latency median %.1f ms, p99 %.1f ms, "
      "slowest %.1f ms\n",
      when, f.connect, f.ok, f.calls, f.within_1s, f.median, f.p99, f.slowest);
}

void attack() {
  const std::string deps = mcp_clients_dir();
  if (!std::filesystem::exists(deps + "/.korvale-fetched"))
    return (void)std::printf("attack: the MCP SDK client is not installed in %s\n", deps.c_str());
  Program p;
  if (!p.ok()) return (void)std::printf("attack: the program did not start\n");
  print_calls("alone", paced_calls(p, deps, "Agent Alone"));
  const double before = rss_mib(p.pid());
  ts::HostileFlood flood(p.port(), 200);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto opened = flood.opened();
  std::atomic<bool> done{false};
  double peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_mib(p.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto t = Clock::now();
  CallFigures under = paced_calls(p, deps, "Agent Under Attack");
  const double seconds = ms_since(t) / 1000.0;
  done = true;
  sampler.join();
  const auto cycled = flood.opened() - opened;
  flood.stop();
  print_calls("under attack", under);
  std::printf("attack: %llu attacker connections in %.0f s (%.0f a second); rss %.1f MiB before, peak %.1f MiB (+%.1f)\n",
              static_cast<unsigned long long>(cycled), seconds, static_cast<double>(cycled) / seconds, before, peak,
              peak - before);
  p.drain_err();
}

void soak() {
  const char* env = std::getenv("KORVALE_SOAK_SECONDS");
  const double seconds = env ? std::atof(env) : 120.0;
  Program p;
  if (!p.ok()) return (void)std::printf("soak: the program did not start\n");
  const std::string scene = R"({"type":"excalidraw","elements":[{"id":"a","type":"rectangle"}]})";
  std::size_t calls = 0, errors = 0;
  auto check = [&](const Json& r) {
    ++calls;
    if (!r.contains("ok")) ++errors;
    return r;
  };
  auto mcp = [&](const std::string& method, const std::string& session) {
    ++calls;
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{"clientInfo":{"name":"soak","version":"1"}}})";
    int fd = tcp_connect(p.port());
    std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) +
                      "\r\nConnection: close\r\nContent-Type: application/json\r\nAuthorization: Bearer " + p.token() +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!session.empty()) req += "Mcp-Session-Id: " + session + "\r\n";
    send_all(fd, req + "\r\n" + body);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (!got.starts_with("HTTP/1.1 20")) ++errors;
    auto at = got.find("Mcp-Session-Id: ");
    return at == std::string::npos ? std::string() : got.substr(at + 16, 36);
  };
  auto round = [&](int i) {
    Json created = check(p.call("board_create", {{"title", "Soak " + std::to_string(i)}}));
    const std::string id = created["ok"].value("id", "");
    check(p.call("board_save", {{"id", id}, {"sceneJson", scene}, {"elementCount", 1}}));
    check(p.call("board_load", {{"id", id}}));
    check(p.call("board_rename", {{"id", id}, {"title", "Renamed"}}));
    check(p.call("board_history_save", {{"id", id}, {"name", "snap"}}));
    check(p.call("board_history_list", {{"id", id}}));
    check(p.call("board_list"));
    check(p.call("board_delete", {{"id", id}}));
    check(p.call("board_trash_list"));
    check(p.call("board_trash_purge", {{"id", id}}));
    Json prompt = check(p.call("prompts_create"));
    check(p.call("prompts_list"));
    if (prompt.contains("ok")) check(p.call("prompts_delete", {{"id", prompt["ok"].value("id", "")}}));
    check(p.call("net_state_get"));
    check(p.call("board_mcp_status"));
    check(p.call("board_activity", {{"limit", 5}}));
    std::string session = mcp("initialize", "");
    (void)mcp("tools/list", session);
    (void)mcp("ping", session);
    if (i % 50 == 0) p.drain_err();
  };
  auto start = Clock::now();
  auto elapsed = [&] { return ms_since(start) / 1000.0; };
  int i = 0;
  while (elapsed() < seconds / 5) round(i++);
  const double warm = rss_mib(p.pid());
  const std::size_t warm_calls = calls;
  double peak = warm;
  while (elapsed() < seconds) {
    round(i++);
    if (i % 20 == 0) peak = std::max(peak, rss_mib(p.pid()));
  }
  const double end = rss_mib(p.pid());
  std::printf("soak: %zu calls in %.0f s (%zu failed): rss %.1f MiB after warm-up, %.1f MiB at the end (%+.1f), peak %.1f\n",
              calls, elapsed(), errors, warm, end, end - warm, peak);
  std::printf("soak: %zu calls after warm-up\n", calls - warm_calls);
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  using namespace korvale::bench;
  std::vector<std::string> which(argv + 1, argv + argc);
  auto want = [&](const char* name) { return which.empty() || std::find(which.begin(), which.end(), name) != which.end(); };
  if (want("bodies")) bodies();
  if (want("fds")) fds();
  if (want("wide")) wide();
  if (want("attack")) attack();
  if (want("soak")) soak();
  return 0;
}
