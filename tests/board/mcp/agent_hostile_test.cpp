// End to end: the real program's agent server and IPC socket under clients
// that misbehave (bodies that never come, too many connections, headers that
// never end, the process out of descriptors, very large objects).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "agent_fixture.hpp"
#include "korvale_run.hpp"
#include "support/eventually.hpp"

namespace korvale {
namespace {

using testsupport::eventually;
using testsupport::invoke;
using testsupport::RawHttp;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// The program with its agent server on.
class AgentHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testsupport::free_port_run();
    ASSERT_NE(port_, 0);
    run_.emplace([&](const std::filesystem::path& h) {
      testsupport::spit(testsupport::data_dir_in(h) / "settings.json",
                        "{\"board_mcp_port\": " + std::to_string(port_) + "}");
    });
    ASSERT_TRUE(run_->ready());
    auto on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
    ASSERT_EQ(on["running"], true) << on;
    // The port it listens on: the next one up when another process took the
    // asked one meanwhile.
    port_ = on["port"].get<std::uint16_t>();
    token_ = on["token"];
  }

  // A request header; `lines` replace the Host line when one of them is a Host.
  std::string head(const std::string& method, const std::string& target,
                   const std::vector<std::string>& lines) const {
    std::string h = method + " " + target + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& l : lines) host = host || l.starts_with("Host:");
    if (!host) h += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (const auto& l : lines) h += l + "\r\n";
    return h + "\r\n";
  }
  std::string bearer() const { return "Authorization: Bearer " + token_; }
  std::vector<std::pair<std::string, std::string>> auth() const { return {{"Authorization", "Bearer " + token_}}; }

  // `n` connections, each admitted by a first request served.
  std::vector<std::unique_ptr<RawHttp>> agents(int n) const {
    std::vector<std::unique_ptr<RawHttp>> all;
    for (int i = 0; i < n; ++i) {
      all.push_back(std::make_unique<RawHttp>(port_));
      auto r = all.back()->request("POST", "/mcp", kPing, auth());
      EXPECT_TRUE(r && r->status == 200) << i;
    }
    return all;
  }

  // A GET "/health" on a new connection answers 200 within `limit`.
  bool health_within(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      RawHttp c(port_);
      if (c.connected())
        if (auto r = c.request("GET", "/health"); r && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::uint16_t port_ = 0;
  std::optional<testsupport::KorvaleRun> run_;
  std::string token_;
};

// Each case sends a header and at most part of the body; the answer must come
// without the rest of the body.
TEST_F(AgentHostile, RefusalsComeFromTheHeaderBeforeAnyBodyIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string body;
    unsigned status;
    const char* text;
  };
  const std::string near_limit = "Content-Length: " + std::to_string(8 * 1024 * 1024 - 64);
  const std::vector<Case> cases = {
      {"too long, no token: 413 first", {"Content-Length: 8388609"}, "", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"too long, wrong origin: 413 first", {"Origin: http://evil.test", "Content-Length: 8388609"}, "", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"no token", {near_limit}, "{", 401, ""},
      {"wrong origin", {"Origin: http://evil.test", bearer(), near_limit}, "", 403, ""},
      {"wrong host", {"Host: evil.test", bearer(), near_limit}, "", 403, ""},
      {"GET with a body", {near_limit}, "", 405, ""},
  };
  for (const auto& c : cases) {
    RawHttp conn(port_);
    ASSERT_TRUE(conn.connected());
    std::string method = std::string(c.what).starts_with("GET") ? "GET" : "POST";
    ASSERT_TRUE(conn.send_raw(head(method, "/mcp", c.lines) + c.body)) << c.what;
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.what << ": no answer while the body is still owed";
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body, c.text) << c.what;
    // The body was never read, so the connection cannot carry more.
    EXPECT_TRUE(conn.closed_within(std::chrono::seconds(10))) << c.what;
  }

  // Past the checks, the body is read and judged: not UTF-8 is 400, and a
  // chunked body over the limit gets its 413 while it is read.
  RawHttp utf(port_);
  auto bad = utf.request("POST", "/mcp", std::string("\xff\xfe", 2), {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "Request body didn't contain valid UTF-8");

  RawHttp chunked(port_);
  ASSERT_TRUE(chunked.send_raw(head("POST", "/mcp", {bearer(), "Transfer-Encoding: chunked"})));
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  for (int i = 0; i < 9; ++i)
    if (!chunked.send_raw(chunk)) break;
  auto big = chunked.read_response();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "Failed to buffer the request body: length limit exceeded");

  // An unauthenticated chunked body gets its 401 before any chunk.
  RawHttp chunked_anon(port_);
  ASSERT_TRUE(chunked_anon.send_raw(head("POST", "/mcp", {"Transfer-Encoding: chunked"})));
  auto anon = chunked_anon.read_response();
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
}

TEST_F(AgentHostile, SlowHeadersNeitherCrowdOutAgentsNorOutstayTheirDeadline) {
  // An agent's kept-alive connection, idle between two requests.
  RawHttp agent(port_);
  auto first = agent.request("POST", "/mcp", kPing, {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);

  // More connections stuck in the middle of their header than there are places.
  std::vector<std::unique_ptr<RawHttp>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawHttp>(port_));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_raw("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // A newcomer with the token is served, and so is the idle agent: it was
  // not closed to make room for connections without the token.
  RawHttp late(port_);
  auto served = late.request("POST", "/mcp", kPing, {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(served) << "no answer while slow headers hold the port";
  EXPECT_EQ(served->status, 200);
  auto again = agent.request("POST", "/mcp", kPing, {{"Authorization", "Bearer " + token_}});
  ASSERT_TRUE(again) << "the agent's idle connection was closed";
  EXPECT_EQ(again->status, 200);

  // The oldest slow ones made room; the header deadline (seconds, not the
  // idle time of minutes) closes the rest.
  for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(60)));
  EXPECT_TRUE(health_within(std::chrono::seconds(30)));

  // Kept-alive connections idle between requests make room for newcomers.
  std::vector<std::unique_ptr<RawHttp>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawHttp>(port_));
    auto r = idle.back()->request("GET", "/health");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  RawHttp newcomer(port_);
  auto r = newcomer.request("GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The places of connections with the token: 64 in all, of which 24 are kept
// for connections that have not shown it yet.
constexpr int kAdmittedPlaces = 64 - 24;

TEST_F(AgentHostile, PastTheCapTheOldestIdleAgentMakesRoomElseTheNewcomerReads503) {
  const auto auth = this->auth();
  // Every place taken by an agent idle between requests, the first idle longest.
  auto agents = this->agents(kAdmittedPlaces);
  ASSERT_FALSE(HasFailure());
  // One more: the agent idle the longest makes room, no other.
  agents.push_back(std::make_unique<RawHttp>(port_));
  auto extra = agents.back()->request("POST", "/mcp", kPing, auth);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->status, 200);
  EXPECT_TRUE(agents.front()->closed_within(std::chrono::seconds(10)));
  agents.erase(agents.begin());
  // Each of the others still answers, and then stays busy: a header whose
  // body is still owed.
  const std::string owed = head("POST", "/mcp", {bearer(), "Content-Length: 1000"}) + "{";
  for (std::size_t i = 0; i < agents.size(); ++i) {
    auto r = agents[i]->request("POST", "/mcp", kPing, auth);
    ASSERT_TRUE(r) << i << ": closed for a newcomer though another was idle longer";
    ASSERT_EQ(r->status, 200) << i;
    ASSERT_TRUE(agents[i]->send_raw(owed)) << i;
  }

  // Now every admitted place is busy: a newcomer with the token gets its 503,
  // whatever body it is sending.
  for (std::size_t size : {std::size_t(100 * 1000), std::size_t(8 * 1024 * 1024 - 1024)}) {
    RawHttp conn(port_);
    ASSERT_TRUE(conn.connected());
    std::thread sender([&] {
      (void)conn.send_raw(head("POST", "/mcp", {bearer(), "Content-Length: " + std::to_string(size)}) +
                          std::string(size, ' '));
    });
    auto r = conn.read_response(std::chrono::seconds(30));
    sender.join();
    ASSERT_TRUE(r) << size << "-byte body: no answer";
    EXPECT_EQ(r->status, 503) << size;
    EXPECT_EQ(r->header("connection"), "close") << size;
    EXPECT_TRUE(conn.closed_within(std::chrono::seconds(10))) << size;
  }
  // Connections without the token have places of their own meanwhile.
  EXPECT_TRUE(health_within(std::chrono::seconds(10)));

  // A busy agent leaves: its place is free for the next one.
  agents.pop_back();
  EXPECT_TRUE(eventually([&] {
    RawHttp next(port_);
    auto r = next.request("POST", "/mcp", kPing, auth);
    return r && r->status == 200;
  }));
}

// Many of an agent's own connections opened at once (parallel calls, or
// several agents starting together), each sending its request as soon as it
// is connected: the server accepts newcomers before it has read the headers
// of earlier ones, and none of those is closed as if it were slow.
TEST_F(AgentHostile, ABurstOfAnAgentsFreshConnectionsHasEveryRequestAnswered) {
  // The server closes each connection after its answer (so the ports the
  // burst used are not held by the test's side afterwards).
  const std::string ping =
      head("POST", "/mcp", {bearer(), "Connection: close", "Content-Length: " + std::to_string(kPing.size())}) + kPing;
  int served = 0;
  for (int round = 0; round < 20; ++round) {
    // All connected (the server accepts them as it can), then all sending.
    std::vector<std::unique_ptr<RawHttp>> burst;
    for (int i = 0; i < 64; ++i) {
      burst.push_back(std::make_unique<RawHttp>(port_));
      ASSERT_TRUE(burst.back()->connected()) << round << "/" << i;
    }
    for (auto& c : burst) ASSERT_TRUE(c->send_raw(ping)) << round;
    for (std::size_t i = 0; i < burst.size(); ++i) {
      auto r = burst[i]->read_response(std::chrono::seconds(20));
      ASSERT_TRUE(r) << "round " << round << ", connection " << i << ": closed without an answer";
      ASSERT_TRUE(r->status == 200 || r->status == 503) << round << "/" << i << ": " << r->status;
      served += r->status == 200;
      ASSERT_TRUE(burst[i]->closed_within(std::chrono::seconds(10))) << round << "/" << i;
      burst[i].reset();
    }
  }
  // A 503 only ever comes past the admitted places.
  EXPECT_GE(served, 20 * kAdmittedPlaces);
}

// Every admitted place held by an agent sending request after request on
// it: a newcomer with the token never costs one of them its request (it
// reads its 503 instead, or has a place that freed).
TEST_F(AgentHostile, NewcomersWithTheTokenNeverCostABusyAgentItsRequest) {
  const auto auth = this->auth();
  auto agents = this->agents(kAdmittedPlaces);
  ASSERT_FALSE(HasFailure());
  std::atomic<bool> stop{false};
  std::vector<int> served(agents.size(), 0), lost(agents.size(), 0);
  std::vector<std::thread> busy;
  for (std::size_t i = 0; i < agents.size(); ++i)
    busy.emplace_back([&, i] {
      for (int n = 0; n < 300 && !stop && !lost[i]; ++n) {
        auto r = agents[i]->request("POST", "/mcp", kPing, auth);
        if (r && r->status == 200) ++served[i];
        else ++lost[i];
      }
    });
  // Newcomers from a few threads for three seconds.
  std::atomic<int> newcomers{0}, answered{0};
  std::vector<std::thread> arriving;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int t = 0; t < 4; ++t)
    arriving.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        RawHttp n(port_);
        auto r = n.request("POST", "/mcp", kPing, auth);
        ++newcomers;
        answered += r && (r->status == 200 || r->status == 503);
      }
    });
  for (auto& t : arriving) t.join();
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_GT(newcomers.load(), 0);
  EXPECT_EQ(answered.load(), newcomers.load()) << "a newcomer was closed without an answer";
  for (std::size_t i = 0; i < agents.size(); ++i) {
    EXPECT_EQ(lost[i], 0) << "agent connection " << i << " lost a request after " << served[i];
    EXPECT_GT(served[i], 0) << i;
  }
}

// A client that waits to hear from the server before it sends the body
// hears at once: the final answer when the header decides it, else
// "100 Continue", and then the answer to the whole request.
TEST_F(AgentHostile, ExpectContinueIsAnsweredFromTheHeaderAtOnce) {
  const std::string expect = "Expect: 100-continue";
  const std::string length = "Content-Length: " + std::to_string(kPing.size());
  struct Case {
    const char* what;
    std::string method, target;
    std::vector<std::string> lines;
    unsigned status;  // what arrives before any byte of the body
  };
  const std::vector<Case> cases = {
      {"with the token", "POST", "/mcp", {bearer(), length, expect}, 100},
      {"without the token", "POST", "/mcp", {length, expect}, 401},
      {"wrong origin", "POST", "/mcp", {"Origin: http://evil.test", bearer(), length, expect}, 403},
      {"too long", "POST", "/mcp", {bearer(), "Content-Length: 8388609", expect}, 413},
      {"GET with a body", "GET", "/mcp", {bearer(), length, expect}, 405},
      {"no such path", "POST", "/elsewhere", {bearer(), length, expect}, 404},
  };
  for (const auto& c : cases) {
    RawHttp conn(port_);
    ASSERT_TRUE(conn.send_raw(head(c.method, c.target, c.lines))) << c.what;
    auto first = conn.read_response(std::chrono::seconds(5));
    ASSERT_TRUE(first) << c.what << ": nothing while the body is held back";
    EXPECT_EQ(first->status, c.status) << c.what;
    if (c.status != 100) {
      // The body was never read: the connection closes after the answer.
      EXPECT_EQ(first->header("connection"), "close") << c.what;
      EXPECT_TRUE(conn.closed_within(std::chrono::seconds(10))) << c.what;
      continue;
    }
    ASSERT_TRUE(conn.send_raw(kPing));
    auto r = conn.read_response();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 200) << c.what;
    EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"id":1,"jsonrpc":"2.0","result":{}})")) << c.what;
    // The connection carries on.
    auto again = conn.request("POST", "/mcp", kPing, auth());
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(again->status, 200) << c.what;
  }
}

// Agents were told a port: the server keeps it across a stop and a start and
// across a quit and a restart, although its own closed connections still
// wait out their TIME_WAIT there; only a port another program listens on
// moves it to the next.
TEST(AgentPort, StopStartAndRestartKeepThePortUnlessAnotherProgramListensThere) {
  const std::uint16_t port = testsupport::free_port_run();
  ASSERT_NE(port, 0);
  testsupport::KorvaleRun run([&](const std::filesystem::path& h) {
    testsupport::spit(testsupport::data_dir_in(h) / "settings.json",
                      "{\"board_mcp_port\": " + std::to_string(port) + ", \"board_mcp_enabled\": true}");
  });
  ASSERT_TRUE(run.ready());
  const auto creds = testsupport::data_dir_in(run.home()) / "board-mcp.json";
  auto running_on = [](std::uint16_t p) {
    return eventually(
        [&] {
          Json s = invoke("board_mcp_status").json();
          return s.is_object() && s["running"] == true && s["port"] == p;
        },
        std::chrono::seconds(20));
  };
  auto filed_port = [&] { return Json::parse(testsupport::slurp(creds), nullptr, false).value("port", 0); };
  ASSERT_TRUE(running_on(port));
  const std::string token = invoke("board_mcp_status").json()["token"];
  const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + token}};

  // Closes made by the server: one after a request asking for it, one by
  // the drain of a stop (an agent left idle).
  auto server_closes = [&] {
    RawHttp once(port);
    auto r = once.request("POST", "/mcp", kPing, {{"Authorization", "Bearer " + token}, {"Connection", "close"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_TRUE(once.closed_within(std::chrono::seconds(10)));
  };
  server_closes();
  RawHttp idle(port);
  ASSERT_EQ(idle.request("POST", "/mcp", kPing, auth)->status, 200);

  // Stop and start at once.
  ASSERT_EQ(invoke("board_mcp_set_enabled", R"({"enabled":false})").json()["running"], false);
  Json on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
  EXPECT_EQ(on["port"], port) << on;
  EXPECT_EQ(filed_port(), port);
  // The stopped server's drain closes the idle agent; stop and start again.
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(30)));
  server_closes();
  ASSERT_EQ(invoke("board_mcp_set_enabled", R"({"enabled":false})").json()["running"], false);
  on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
  EXPECT_EQ(on["port"], port) << on;

  // Quit and start again straight away, an agent connected meanwhile.
  server_closes();
  RawHttp connected(port);
  ASSERT_EQ(connected.request("POST", "/mcp", kPing, auth)->status, 200);
  const auto quit_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.restart());
  EXPECT_TRUE(running_on(port));
  EXPECT_LT(std::chrono::steady_clock::now() - quit_at, std::chrono::seconds(20));
  EXPECT_EQ(filed_port(), port);
  RawHttp after(port);
  auto served = after.request("POST", "/mcp", kPing, auth);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);

  // Another program listening on the port (bound as servers usually bind):
  // the server moves to the next free one, as before. (The next port may be
  // taken by yet another program on a busy machine, hence the range.)
  ASSERT_EQ(invoke("board_mcp_set_enabled", R"({"enabled":false})").json()["running"], false);
  testsupport::HeldPort other(port, true);
  ASSERT_TRUE(other.ok());
  on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
  ASSERT_TRUE(on["port"].is_number_unsigned()) << on;
  const auto moved = on["port"].get<std::uint16_t>();
  EXPECT_GT(moved, port) << on;
  EXPECT_LE(moved, port + 10) << on;
  EXPECT_EQ(filed_port(), moved);
  RawHttp there(moved);
  auto answered = there.request("POST", "/mcp", kPing, auth);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
}

TEST_F(AgentHostile, IpcAnswersWhileTheAgentServerIsOutOfDescriptors) {
  auto ipc = testsupport::SocketClient::connect();
  ASSERT_TRUE(ipc);
  // A first answer shows the program has accepted this connection: counted
  // before that, its descriptor would be one of the few spare ones the flood
  // takes, and the connection would wait unaccepted.
  ASSERT_TRUE(ipc->send({{"id", 0}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}}));
  ASSERT_TRUE(ipc->next_matching("id", 0, std::chrono::seconds(20)));
  const pid_t pid = run_->pid();
  std::size_t open_now = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++open_now;
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = open_now + 8;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

  std::vector<std::unique_ptr<RawHttp>> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<RawHttp>(port_));
  std::string err = run_->read_err("[korvale mcp] accept:", std::chrono::seconds(30));
  ASSERT_NE(err.find("[korvale mcp] accept:"), std::string::npos) << err;

  ASSERT_TRUE(ipc->send({{"id", 1}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}}));
  auto reply = ipc->next_matching("id", 1, std::chrono::seconds(20));
  ASSERT_TRUE(reply) << "IPC stopped answering";
  EXPECT_TRUE(reply->contains("ok")) << *reply;

  // With descriptors back, the server accepts again.
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  flood.clear();
  EXPECT_TRUE(health_within(std::chrono::seconds(60)));
}

// An object with a hundred thousand keys, one of them given twice.
std::string wide_object() {
  std::string o = "{";
  for (int i = 0; i < 100000; ++i) o += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return o + ",\"k5\":\"last\"}";
}

TEST_F(AgentHostile, WideObjectsAreReadOnBothTransportsWhileOthersAreServed) {
  const std::string wide = wide_object();
  auto big = testsupport::SocketClient::connect();
  auto other = testsupport::SocketClient::connect();
  ASSERT_TRUE(big && other);
  // Two wide lines, then a small call on another connection: all answered.
  for (int id : {1, 2})
    ASSERT_TRUE(big->send_line(R"({"command":"net_state_get","window":"main","id":)" + std::to_string(id) +
                               R"(,"args":)" + wide + "}"));
  ASSERT_TRUE(other->send({{"id", 3}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}}));
  auto small = other->next_matching("id", 3, std::chrono::seconds(30));
  ASSERT_TRUE(small);
  EXPECT_TRUE(small->contains("ok")) << *small;
  for (int id : {1, 2}) {
    auto r = big->next_matching("id", id, std::chrono::seconds(60));
    ASSERT_TRUE(r) << id;
    EXPECT_TRUE(r->contains("ok")) << *r;
  }

  RawHttp mcp(port_);
  auto r = mcp.request("POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"method":"ping","params":)" + wide + "}",
                       {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}},
                       false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"id":9,"jsonrpc":"2.0","result":{}})"));
}

}  // namespace
}  // namespace korvale
