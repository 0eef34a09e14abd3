// Request handling of POST "/mcp" over a raw loopback connection: the
// front-door checks, decoding, sessions and tool-call admission.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_fixture.hpp"
#include "modules/board/mcp/activity.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/consent.hpp"
#include "modules/board/mcp/context.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/mcp/jsonrpc.hpp"
#include "modules/board/mcp/server.hpp"
#include "modules/board/mcp/tools.hpp"

namespace korvale {
namespace {

namespace server = board::mcp::server;
namespace jsonrpc = board::mcp::jsonrpc;
using testsupport::RawHttp;
using Headers = std::vector<std::pair<std::string, std::string>>;

class AgentRpcTest : public testsupport::AppFixture {
 protected:
  // Runs `body` with a started server; `c` is a connection with the token.
  // `frozen`: the server's monotonic clock stands still, so call budgets
  // never refill however slowly the test runs.
  void with_server(const std::function<void(const fw::AppHandle&, std::uint16_t, const std::string&)>& body,
                   bool frozen = false) {
    std::uint16_t p = testsupport::free_port_run();
    testsupport::spit(testsupport::data_dir_in(home_.root()) / "settings.json",
                      "{\"board_mcp_port\": " + std::to_string(p) + "}");
    run_on_worker([&](const fw::AppHandle& app) {
      if (frozen) {
        board::mcp::clocks(app).monotonic = [at = std::chrono::steady_clock::now()] { return at; };
      }
      server::set_http_options(app, {.drain_idle = std::chrono::milliseconds(2000)});
      ASSERT_TRUE(server::set_enabled(app, true));
      auto st = server::status(app);
      body(app, st->port, st->token);
      server::stop(app);
    });
  }
  static Headers auth(const std::string& token, Headers more = {}) {
    more.emplace_back("Authorization", "Bearer " + token);
    more.emplace_back("Content-Type", "application/json");
    return more;
  }
};

TEST_F(AgentRpcTest, FrontDoorChecksInTheirOrder) {
  with_server([&](const fw::AppHandle& app, std::uint16_t port, const std::string& token) {
    RawHttp c(port);
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    struct Case {
      const char* what;
      Headers headers;
      bool no_host;
      int status;
    };
    std::string hostp = std::to_string(port);
    std::vector<Case> cases = {
        {"dev page", auth(token, {{"Origin", "http://localhost:1420"}}), false, 200},
        {"own pages", auth(token, {{"Origin", "korvale://localhost"}}), false, 200},
        {"dev page with slash", auth(token, {{"Origin", "http://localhost:1420/"}}), false, 403},
        {"wrong origin and token", {{"Origin", "http://evil"}, {"Authorization", "Bearer x"}}, false, 403},
        {"upper-case host", auth(token, {{"Host", "LOCALHOST:" + hostp}}), false, 403},
        {"ipv6 host", auth(token, {{"Host", "[::1]:" + hostp}}), false, 403},
        {"no host", auth(token), true, 403},
        {"localhost host", auth(token, {{"Host", "localhost:" + hostp}}), false, 200},
        {"lower-case scheme", {{"Authorization", "bearer " + token}}, false, 401},
        {"two spaces", {{"Authorization", "Bearer  " + token}}, false, 401},
        {"wrong token", {{"Authorization", "Bearer " + token + "x"}}, false, 401},
        {"no token", {}, false, 401},
    };
    for (auto& k : cases) {
      auto r = c.request("POST", "/mcp", ping, k.headers, k.no_host);
      ASSERT_TRUE(r) << k.what;
      EXPECT_EQ(r->status, k.status) << k.what;
      if (k.status == 401) {
        EXPECT_EQ(r->header("www-authenticate"), "Bearer") << k.what;
      }
      std::string want = k.status == 200 ? R"({"id":1,"jsonrpc":"2.0","result":{}})" : "";
      EXPECT_EQ(r->body, want) << k.what;
    }
    // After a rotation the old token is refused at the next request.
    ASSERT_TRUE(server::rotate_token(app));
    auto old = c.request("POST", "/mcp", ping, auth(token));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
    // Stopped: a draining connection gets 503 before any token check.
    server::stop(app);
    auto drained = c.request("POST", "/mcp", ping, {{"Authorization", "Bearer nope"}});
    ASSERT_TRUE(drained);
    EXPECT_EQ(drained->status, 503);
  });
}

TEST_F(AgentRpcTest, DecodingIdsAndMethods) {
  with_server([&](const fw::AppHandle&, std::uint16_t port, const std::string& token) {
    RawHttp c(port);
    auto post = [&](const std::string& body, Headers extra = {}) {
      auto r = c.request("POST", "/mcp", body, auth(token, extra));
      EXPECT_TRUE(r) << body;
      return r ? *r : testsupport::RawResponse{};
    };
    auto err = [&](const std::string& body) { return Json::parse(post(body).body); };
    auto bad = err("{");
    EXPECT_EQ(bad["error"]["code"], -32700);
    EXPECT_EQ(bad["id"], Json(nullptr));
    EXPECT_TRUE(bad["error"]["message"].get<std::string>().starts_with("invalid JSON-RPC: "));
    EXPECT_NE(err("5")["error"]["message"].get<std::string>().find("struct Request"), std::string::npos);
    EXPECT_EQ(err(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])")["error"]["code"],
              -32700);
    EXPECT_EQ(err(R"({"jsonrpc":2,"id":1,"method":"ping"})")["error"]["code"], -32700);
    EXPECT_EQ(err(R"({"id":1,"id":2,"method":"ping"})")["error"]["code"], -32700);
    std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":)" +
                       std::string(100000, '[') + "}}";
    auto d = err(deep);
    EXPECT_EQ(d["error"]["code"], -32700);
    EXPECT_NE(d["error"]["message"].get<std::string>().find("recursion limit exceeded"), std::string::npos);
    EXPECT_EQ(c.request("GET", "/health")->status, 200);

    for (const char* id : {R"("x")", R"({"a":1})", "true"}) {
      auto r = post(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}");
      EXPECT_EQ(r.body, std::string(R"({"id":)") + id + R"(,"jsonrpc":"2.0","result":{}})");
    }
    EXPECT_EQ(post(R"(["2.0",3,"ping"])").body, R"({"id":3,"jsonrpc":"2.0","result":{}})");
    auto note = post(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
    EXPECT_EQ(note.status, 202);
    EXPECT_EQ(note.body, "");
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", "nope"}}).status, 404);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {{"Mcp-Session-Id", "nope"}}).status,
              404);
    EXPECT_EQ(err(R"({"jsonrpc":"2.0","id":1,"method":"x"})")["error"],
              (Json{{"code", -32601}, {"message", "unknown method: x"}}));

    // Versions: asked in params, or in the header.
    auto init = [&](const std::string& v) {
      auto r = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + v + R"("}})");
      EXPECT_TRUE(r.header("mcp-session-id")) << v;
      return Json::parse(r.body)["result"]["protocolVersion"];
    };
    EXPECT_EQ(init("2025-06-18"), "2025-06-18");
    EXPECT_EQ(init("2025-11-25"), "2025-11-25");
    EXPECT_EQ(init("2024-11-05"), "2025-03-26");

    // Tool calls of a session: protocol faults are JSON-RPC errors.
    auto opened = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"C"}}})");
    Headers session = {{"Mcp-Session-Id", *opened.header("mcp-session-id")}};
    auto call = [&](const std::string& params) {
      return Json::parse(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}", session).body);
    };
    EXPECT_EQ(call(R"({"name":5})")["error"], (Json{{"code", -32602}, {"message", "missing tool name"}}));
    EXPECT_EQ(call(R"({"name":"nope"})")["error"], (Json{{"code", -32601}, {"message", "unknown tool: nope"}}));
    EXPECT_EQ(call(R"({"name":"get_prompt","arguments":{}})")["result"]["content"][0]["text"],
              "This Korvale is not sharing prompts. The user can turn on \"Let agents work on your prompts\" on the "
              "Board page.");
    // Board-file tools run on the board store; bad arguments are tool errors.
    auto boards = call(R"({"name":"list_boards"})")["result"];
    EXPECT_FALSE(boards.value("isError", false)) << boards.dump();
    EXPECT_EQ(call(R"({"name":"read_diagram_guide"})")["result"].value("isError", false), false);
    EXPECT_EQ(call(R"({"name":"get_board","arguments":{"board_id":"../x"}})")["result"].value("isError", false), true);
    EXPECT_EQ(call(R"({"name":"add_elements","arguments":{}})")["result"]["content"][0]["text"],
              "missing required argument: board_id");
  });
}

// The tool list follows the settings file however it changes: saved through
// the settings writer, replaced or rewritten in place from outside, or removed;
// its text is the reply the document writer gives for the same id.
TEST_F(AgentRpcTest, ToolListFollowsPromptSharing) {
  with_server([&](const fw::AppHandle&, std::uint16_t port, const std::string& token) {
    RawHttp c(port);
    const auto settings = testsupport::data_dir_in(home_.root()) / "settings.json";
    const std::string port_key = "\"board_mcp_port\": " + std::to_string(port);
    auto listed = [&](const std::string& id) {
      auto r = c.request("POST", "/mcp", R"({"jsonrpc":"2.0","method":"tools/list","id":)" + id + "}", auth(token));
      EXPECT_TRUE(r && r->status == 200);
      return r ? r->body : std::string();
    };
    auto count = [&] { return Json::parse(listed("1"))["result"]["tools"].size(); };
    EXPECT_EQ(count(), 34u);
    for (bool sharing : {false, true}) {
      if (sharing) testsupport::spit(settings, "{" + port_key + ", \"prompt_mcp_enabled\": true}");
      for (const char* id : {"7", R"("a\"é")", "-0.5", R"({"k":[1]})"}) {
        EXPECT_EQ(listed(id), jsonrpc::write(jsonrpc::success(
                                  Json::parse(id), board::mcp::tools::manifest(sharing))));
      }
    }
    EXPECT_EQ(count(), 37u);
    // Rewritten in place, without a rename; then a replacement with the same size.
    {
      std::ofstream out(settings, std::ios::trunc);
      out << "{" << port_key << ", \"prompt_mcp_enabled\": false}";
    }
    EXPECT_EQ(count(), 34u);
    testsupport::spit(settings, "{" + port_key + ", \"prompt_mcp_enabled\": true }");
    EXPECT_EQ(count(), 37u);
    std::filesystem::remove(settings);
    EXPECT_EQ(count(), 34u);
  });
}

TEST_F(AgentRpcTest, ToolCallAdmission) {
  with_server([&](const fw::AppHandle& app, std::uint16_t port, const std::string& token) {
    RawHttp c(port);
    auto call = [&](const std::string& args, Headers extra = {}) {
      auto r = c.request("POST", "/mcp",
                         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"add_elements","arguments":)" +
                             args + "}}",
                         auth(token, extra));
      EXPECT_TRUE(r);
      return Json::parse(r->body);
    };
    const std::string& reconnect = testsupport::kReconnectText;
    const std::string& rate = testsupport::kRateText;
    for (int i = 0; i < 30; ++i) {
      auto r = call("{}");
      EXPECT_EQ(r["result"], jsonrpc::tool_text(reconnect, true)) << i;
    }
    EXPECT_EQ(call("{}")["result"], jsonrpc::tool_text(rate, true));
    EXPECT_TRUE(named("board://mcp-activity").empty());

    // A blocked agent, by name, with a session.
    board::mcp::consent::decide(app, "Agent A", false);
    auto r = c.request("POST", "/mcp",
                       R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"Agent A"}}})",
                       auth(token));
    EXPECT_EQ(r->status, 202);
    EXPECT_FALSE(r->header("mcp-session-id"));
    EXPECT_FALSE(named("board://clients-changed").empty());
    auto init = c.request("POST", "/mcp",
                          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Agent A"}}})",
                          auth(token));
    std::string sid = *init->header("mcp-session-id");
    auto refused = call(R"({"board_id":"b1"})", {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(refused["result"]["content"][0]["text"],
              "The user has blocked \"Agent A\" from drawing in Korvale. Only the user can change this, under Board "
              "→ AI agents.");
    board::mcp::consent::decide(app, "Agent A", true);

    // Admitted: with a board id, start and end are announced around the tool
    // (which waits in vain for a canvas to open the board).
    clear_events();
    board::mcp::bridge::set_wait_scale(app, 0.01);
    auto ok = call(R"({"board_id":"b1"})", {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(ok["error"]["code"], -32003) << ok.dump();
    auto acts = named("board://mcp-activity");
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[0].payload.dump(), R"({"client":"Agent A","tool":"add_elements","board_id":"b1","phase":"start"})");
    EXPECT_EQ(acts[1].payload["phase"], "end");
    call("{}", {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(named("board://mcp-activity").size(), 2u) << "no board, no announcement";

    auto log = board::mcp::activity::board_activity(app, 100);
    ASSERT_EQ(log.size(), 34u);
    EXPECT_EQ(log[2].client, "Agent A");
    EXPECT_FALSE(log[2].allowed);
    EXPECT_EQ(log.back().client, "An unidentified client");
    EXPECT_FALSE(log.back().allowed);
  }, /*frozen=*/true);
}

}  // namespace
}  // namespace korvale
