// End to end: the real program's agent server and IPC socket under clients
// that misbehave (bodies that never come, too many connections, headers that
// never end, the process out of descriptors, very large objects).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "agent_fixture.hpp"
#include "korvale_run.hpp"

namespace korvale {
namespace {

using testsupport::invoke;
using testsupport::RawHttp;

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

TEST_F(AgentHostile, PastTheCapNewcomersGet503AndSlowHeadersAreCut) {
  // Connections stuck in the middle of their header fill every place.
  std::vector<std::unique_ptr<RawHttp>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawHttp>(port_));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_raw("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  RawHttp late(port_);
  ASSERT_TRUE(late.connected());
  auto busy = late.read_response();
  ASSERT_TRUE(busy) << "no answer past the cap";
  EXPECT_EQ(busy->status, 503);
  EXPECT_TRUE(late.closed_within(std::chrono::seconds(5)));

  // The header deadline (seconds, not the idle time of minutes) closes them.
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
