// End to end: the real program in a temporary HOME, the server enabled
// through korvale-ipc, and the official MCP SDK client (and mcp-remote over
// stdio) talking to it through its loopback port.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "agent_fixture.hpp"
#include "hostile_flood.hpp"
#include "korvale_run.hpp"
#include "util/uuid.hpp"

namespace korvale {
namespace {

using testsupport::invoke;

std::string deps_dir() {
  const char* cache = std::getenv("KORVALE_DEPS_CACHE");
  // The user's own cache, not a test's temporary HOME.
  const passwd* pw = ::getpwuid(::getuid());
  std::string base = cache && *cache ? cache : std::string(pw ? pw->pw_dir : "/root") + "/.cache/korvale/deps";
  return base + "/mcp-clients";
}

// The clients come from the deps cache (the bootstrap installs them).
::testing::AssertionResult clients_installed(const std::string& deps) {
  if (std::filesystem::exists(deps + "/.korvale-fetched")) return ::testing::AssertionSuccess();
  std::string cmd = "KORVALE_DEPS_CACHE=" + deps.substr(0, deps.rfind('/')) + " bash " +
                    std::string(KORVALE_SOURCE_DIR) + "/scripts/deps/mcp_clients.sh";
  if (std::system(cmd.c_str()) != 0) return ::testing::AssertionFailure() << "installing the MCP clients failed";
  return ::testing::AssertionSuccess();
}

TEST(AgentE2E, SdkClientAndMcpRemoteListTheTools) {
  std::string deps = deps_dir();
  ASSERT_TRUE(clients_installed(deps));
  std::uint16_t port = testsupport::free_port_run();
  ASSERT_NE(port, 0);
  std::filesystem::path data, home;
  testsupport::KorvaleRun run([&](const std::filesystem::path& h) {
    home = h;
    data = testsupport::data_dir_in(h);
    testsupport::spit(data / "settings.json", "{\"board_mcp_port\": " + std::to_string(port) + "}");
  });
  ASSERT_TRUE(run.ready());
  auto on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
  ASSERT_EQ(on["running"], true) << on;
  std::string token = on["token"];
  auto flag = home / "list-again";

  auto proc = testsupport::spawn("/usr/bin/env", {"node", std::string(KORVALE_SOURCE_DIR) + "/tests/e2e/mcp_sdk_client.mjs",
                                                  deps, std::to_string(port), token, flag.string()});
  // Each printed line ends with "}}" and a line feed.
  std::string out = testsupport::read_until(proc.out, "}}\n", std::chrono::seconds(30));
  ASSERT_NE(out.find("\"first\""), std::string::npos) << out << testsupport::read_until(proc.err, "", std::chrono::seconds(1));
  // Prompt sharing switched on between two lists of one session.
  testsupport::spit(data / "settings.json",
                    "{\"board_mcp_port\": " + std::to_string(port) + ", \"prompt_mcp_enabled\": true}");
  testsupport::spit(flag, "");
  out += testsupport::read_until(proc.out, "}}\n", std::chrono::seconds(60));
  std::string err = testsupport::read_until(proc.err, "", std::chrono::seconds(0));
  EXPECT_EQ(testsupport::wait_exit(proc.pid, std::chrono::seconds(20)), 0) << out << err;
  ::close(proc.out);
  ::close(proc.err);

  auto final_at = out.find("{\"final\"");
  ASSERT_NE(final_at, std::string::npos) << out << err;
  Json r = Json::parse(out.substr(final_at, out.find('\n', final_at) - final_at))["final"];
  EXPECT_EQ(r["protocolVersion"], "2025-11-25");
  std::string sid = r["sessionId"];
  EXPECT_TRUE(util::is_uuid_v4(sid)) << sid;
  EXPECT_EQ(r["serverInfo"]["name"], "korvale");
  EXPECT_EQ(r["tools"], 34);
  EXPECT_EQ(r["ping"], Json::object());
  EXPECT_EQ(r["toolsAfter"], 37);
  EXPECT_EQ(r["sameSession"], true);
  EXPECT_EQ(r["bridgeTools"], 37) << r;

  // The session was named after the client, its bridge version dropped.
  bool seen = false;
  for (auto& s : invoke("board_mcp_clients").json())
    if (s["name"] == "Agent E2E (via sdk)" && s["version"] == "9.9.9") seen = true;
  EXPECT_TRUE(seen);
}

// The program with its agent server on, for tool calls through the SDK client.
class AgentCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_ = deps_dir();
    ASSERT_TRUE(clients_installed(deps_));
    port_ = testsupport::free_port_run();
    ASSERT_NE(port_, 0);
    run_.emplace([&](const std::filesystem::path& h) {
      home_ = h;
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

  // Starts the SDK client on `calls` (a JSON array of {name, arguments}).
  testsupport::Proc start_calls(const Json& calls) {
    auto file = home_ / ("calls-" + std::to_string(started_++) + ".json");
    testsupport::spit(file, calls.dump());
    return testsupport::spawn("/usr/bin/env", {"node", std::string(KORVALE_SOURCE_DIR) + "/tests/e2e/mcp_calls.mjs",
                                               deps_, std::to_string(port_), token_, file.string()});
  }
  // The printed line of each call, in order, once the client is done.
  static std::vector<Json> finish_calls(testsupport::Proc proc) {
    std::string out = testsupport::read_until(proc.out, "{\"done\":true}", std::chrono::seconds(60));
    std::string err = testsupport::read_until(proc.err, "", std::chrono::seconds(0));
    EXPECT_EQ(testsupport::wait_exit(proc.pid, std::chrono::seconds(20)), 0) << out << err;
    ::close(proc.out);
    ::close(proc.err);
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (auto j = Json::parse(line, nullptr, false); j.is_object() && !j.contains("done")) lines.push_back(j);
    return lines;
  }
  std::vector<Json> calls(const Json& list) { return finish_calls(start_calls(list)); }

  std::filesystem::path content_root() const { return home_ / "Documents" / "korvale"; }

  std::string deps_;
  std::uint16_t port_ = 0;
  std::filesystem::path home_;
  std::string token_;
  std::optional<testsupport::KorvaleRun> run_;
  int started_ = 0;
};

Json call(std::string name, Json arguments = Json::object()) {
  return Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}
// The first text of a tool result, and whether it was an error.
std::pair<std::string, bool> text_of(const Json& line) {
  const Json& r = line.value("result", Json::object());
  if (!r.contains("content")) return {line.dump(), true};
  return {r["content"][0].value("text", ""), r.value("isError", false)};
}

TEST_F(AgentCalls, BoardFileToolsAnswerTheSdkClient) {
  auto made = calls(Json::array({call("create_board"), call("create_board", {{"title", "   "}})}));
  ASSERT_EQ(made.size(), 2u);
  Json board = Json::parse(text_of(made[0]).first);
  const std::string id = board["board_id"];
  EXPECT_EQ(board, (Json{{"board_id", id}, {"title", "Untitled board"}, {"version", 1}}));
  EXPECT_EQ(text_of(made[1]), std::make_pair(std::string("a board needs a name"), true));

  auto r = calls(Json::array({
      call("rename_board", {{"board_id", id}, {"title", "  Plan  "}}),
      call("list_boards"),
      call("describe_scene", {{"board_id", id}}),
      call("export_scene", {{"board_id", id}, {"file_name", "x"}}),
      call("export_scene", {{"board_id", id}, {"file_name", "../x"}}),
      call("get_board", {{"board_id", id}, {"element_ids", Json::array()}}),
      call("search_library", {{"query", "database icon"}, {"limit", 0}}),
      call("read_diagram_guide", {{"ignored", true}}),
      call("delete_board", {{"board_id", "../x"}}),
      call("delete_board", {{"board_id", id}}),
  }));
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(text_of(r[0]).first, "renamed board " + id + " to \"  Plan  \"");
  Json listed = Json::parse(text_of(r[1]).first);
  ASSERT_EQ(listed["boards"].size(), 1u);
  EXPECT_EQ(listed["boards"][0]["title"], "Plan");
  EXPECT_EQ(text_of(r[2]), std::make_pair(std::string("This board is empty. Version 1."), false));
  auto exported = content_root() / "board-exports" / "x.excalidraw";
  EXPECT_EQ(text_of(r[3]).first, "Saved to " + exported.string());
  // The board is in the trash by now, its scene with it.
  EXPECT_EQ(testsupport::slurp(exported), testsupport::slurp(content_root() / "boards" / ".trash" / id / "board.json"));
  EXPECT_TRUE(text_of(r[4]).second) << r[4];
  EXPECT_EQ(text_of(r[5]).first.rfind("get_board needs element_ids.", 0), 0u) << r[5];
  EXPECT_EQ(Json::parse(text_of(r[6]).first)["results"].size(), 1u) << r[6];
  EXPECT_EQ(text_of(r[7]).first.rfind("# ", 0), 0u);
  EXPECT_EQ(text_of(r[8]), std::make_pair(std::string("rejected board id: \"../x\""), true));
  EXPECT_EQ(text_of(r[9]), std::make_pair("deleted board " + id, false));
  EXPECT_TRUE(std::filesystem::exists(content_root() / "boards" / ".trash" / id));
}

// The fake canvas of the end-to-end tests: `korvale-ipc listen` hears the
// requests, `korvale-ipc invoke board_mcp_reply` answers them.
TEST_F(AgentCalls, CanvasToolsRoundTripThroughTheFrontEndCommands) {
  auto made = calls(Json::array({call("create_board")}));
  ASSERT_EQ(made.size(), 1u);
  const std::string id = Json::parse(text_of(made[0]).first)["board_id"];
  auto listener = testsupport::spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc", {"listen", "board://mcp-request"});
  ASSERT_NE(testsupport::read_until(listener.err, "listening").find("listening"), std::string::npos);
  ASSERT_EQ(invoke("board_mcp_ready", Json{{"boardId", id}}.dump()).code, 0);

  auto client = start_calls(Json::array({call("add_elements", {{"board_id", id}, {"elements", Json::array()}})}));
  std::string line = testsupport::read_until(listener.out, "\n", std::chrono::seconds(30));
  Json event = Json::parse(line.substr(0, line.find('\n')), nullptr, false);
  ASSERT_TRUE(event.is_object()) << line;
  const Json& request = event.contains("payload") ? event["payload"] : event;
  std::vector<std::string> keys;
  for (auto it = request.begin(); it != request.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "board_id", "client", "tool", "args"})) << line;
  EXPECT_TRUE(util::is_uuid_v4(request.value("request_id", ""))) << line;
  EXPECT_EQ(request["client"], "Agent Calls") << line;
  EXPECT_EQ(request["tool"], "add_elements");

  Json result = {{"content", Json::array({Json{{"type", "text"}, {"text", "{\"added\":0}"}}})}};
  ASSERT_EQ(invoke("board_mcp_reply", Json{{"requestId", request["request_id"]}, {"ok", true}, {"result", result}}.dump())
                .code,
            0);
  auto r = finish_calls(std::move(client));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(text_of(r[0]), std::make_pair(std::string("{\"added\":0,\"version\":1}"), false)) << r[0];
  ::kill(listener.pid, SIGTERM);
  testsupport::wait_exit(listener.pid);
  ::close(listener.out);
  ::close(listener.err);
}

TEST_F(AgentCalls, PromptToolsFollowTheSharingSetting) {
  auto off = calls(Json::array({call("list_prompts")}));
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(text_of(off[0]).first.rfind("This Korvale is not sharing prompts.", 0), 0u) << off[0];
  testsupport::spit(testsupport::data_dir_in(home_) / "settings.json",
                    "{\"board_mcp_port\": " + std::to_string(port_) + ", \"prompt_mcp_enabled\": true}");
  auto on = calls(Json::array({call("list_prompts"), call("get_prompt", {{"prompt_id", "../x"}}),
                               call("update_task", {{"prompt_id", "gone"}, {"text", "x"}})}));
  ASSERT_EQ(on.size(), 3u);
  // The program made one empty prompt at start-up.
  Json listed = Json::parse(text_of(on[0]).first);
  ASSERT_EQ(listed["count"], 1) << listed;
  EXPECT_EQ(listed["prompts"][0][1], "Untitled");
  EXPECT_EQ(listed["prompts"][0][2], 0);
  EXPECT_EQ(text_of(on[1]), std::make_pair(std::string("invalid id: \"../x\""), true));
  EXPECT_EQ(text_of(on[2]), std::make_pair(std::string("prompt gone not found"), true));
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A local program without the token keeps 200 connections cycling (silent
// ones, and headers announcing 8 MiB bodies); an agent with the token, on the
// SDK client, still gets its tool calls served, and the program's memory
// stays where the connection limits keep it. (Latency figures: the hostile
// clients benchmark.)
TEST_F(AgentCalls, AnAgentIsServedWhileClientsWithoutTheTokenFloodThePort) {
  const pid_t pid = run_->pid();
  const double before = rss_mib(pid);
  testsupport::HostileFlood flood(port_, 200);
  // The flood is under way: the server has closed and the flood reopened
  // many of its connections.
  for (int i = 0; i < 600 && flood.opened() < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(flood.opened(), 1000u);
  const auto opened_before = flood.opened();

  std::atomic<bool> done{false};
  double peak = before;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, rss_mib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // 100 calls, a pause after each that keeps them inside the agent's budget.
  auto proc = testsupport::spawn("/usr/bin/env", {"node", std::string(KORVALE_SOURCE_DIR) + "/tests/e2e/mcp_paced_calls.mjs",
                                                  deps_, std::to_string(port_), token_, "100", "250", "list_boards"});
  std::string out = testsupport::read_until(proc.out, "{\"done\":true}", std::chrono::seconds(240));
  done = true;
  sampler.join();
  const auto cycled = flood.opened() - opened_before;
  flood.stop();
  const int code = testsupport::wait_exit(proc.pid, std::chrono::seconds(20));
  std::string err = testsupport::read_until(proc.err, "", std::chrono::seconds(1));
  EXPECT_EQ(code, 0) << out << err;
  ::close(proc.out);
  ::close(proc.err);

  int calls = 0, served = 0;
  std::string failures;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("ok")) continue;
    ++calls;
    // Generous for a loaded machine: the benchmark reports the real figures.
    if (j["ok"] == true && j["ms"].get<double>() < 5000) ++served;
    else failures += line + "\n";
  }
  EXPECT_EQ(calls, 100) << out << err;
  EXPECT_GE(served, 99) << failures;
  // The flood went on all along.
  EXPECT_GE(cycled, 1000u);
  // Unadmitted connections never buffer a body; all of them together hold
  // a few MiB at most.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (Under a sanitizer the program's freed memory waits in quarantine and
  // its resident size says nothing of what it holds.)
  EXPECT_LT(peak - before, 64.0) << "rss " << before << " MiB before, " << peak << " MiB at the peak";
#endif
}

// Tool-call admission seen from outside: raw HTTP to the running program,
// its state and events read through korvale-ipc.
TEST_F(AgentCalls, AdmissionThroughTheRunningProgram) {
  auto listener = testsupport::spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc",
                                     {"listen", "board://mcp-activity", "board://clients-changed"});
  ASSERT_NE(testsupport::read_until(listener.err, "listening").find("listening"), std::string::npos);
  auto post = [&](const std::string& body, const std::string& session = "") {
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Type: application/json\r\n";
    if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\n";
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto tool_call = [](const std::string& args) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"add_elements","arguments":)" + args + "}}";
  };
  const std::string& reconnect = testsupport::kReconnectText;
  const std::string& rate = testsupport::kRateText;
  // 31 calls without a session, sent together so the budget cannot refill.
  std::vector<std::unique_ptr<testsupport::RawHttp>> conns;
  for (int i = 0; i < 31; ++i) {
    conns.push_back(std::make_unique<testsupport::RawHttp>(port_));
    ASSERT_TRUE(conns.back()->send_raw(post(tool_call("{}"))));
  }
  int reconnects = 0, rated = 0;
  for (auto& c : conns) {
    auto r = c->read_response();
    ASSERT_TRUE(r);
    std::string text = Json::parse(r->body)["result"]["content"][0]["text"];
    reconnects += text == reconnect;
    rated += text == rate;
  }
  EXPECT_EQ(reconnects, 30);
  EXPECT_EQ(rated, 1);

  // A notification-style initialize: 202, no session, the board page told.
  testsupport::RawHttp c(port_);
  ASSERT_TRUE(c.send_raw(post(R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"Agent A"}}})")));
  auto quiet = c.read_response();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->status, 202);
  EXPECT_FALSE(quiet->header("mcp-session-id"));
  ASSERT_TRUE(c.send_raw(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Agent A"}}})")));
  auto init = c.read_response();
  ASSERT_TRUE(init && init->header("mcp-session-id"));
  const std::string sid = *init->header("mcp-session-id");

  ASSERT_EQ(invoke("board_client_decide", R"({"name":"Agent A","allow":false})").code, 0);
  ASSERT_TRUE(c.send_raw(post(tool_call(R"({"board_id":"b1"})"), sid)));
  auto refused = c.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(Json::parse(refused->body)["result"]["content"][0]["text"],
            "The user has blocked \"Agent A\" from drawing in Korvale. Only the user can change this, under Board "
            "→ AI agents.");
  ASSERT_EQ(invoke("board_client_decide", R"({"name":"Agent A","allow":true})").code, 0);
  // Admitted with a text board id: announced at its start and end (the
  // tool itself fails fast on a name the board store refuses).
  ASSERT_TRUE(c.send_raw(post(tool_call(R"({"board_id":"../b1"})"), sid)));
  ASSERT_TRUE(c.read_response());
  ASSERT_TRUE(c.send_raw(post(tool_call("{}"), sid)));  // no board id: not announced
  ASSERT_TRUE(c.read_response());

  std::string events = testsupport::read_until(listener.out, "\"end\"", std::chrono::seconds(10));
  events += testsupport::read_until(listener.out, "", std::chrono::seconds(1));
  std::vector<Json> seen;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);)
    if (auto j = Json::parse(line, nullptr, false); j.is_object()) seen.push_back(j);
  std::vector<std::string> names;
  for (auto& e : seen)
    names.push_back(e.value("event", "") + (e["payload"].is_object() ? ":" + e["payload"].value("phase", "") : ""));
  // Two initializes and the two consent decisions, then the one announced call.
  EXPECT_EQ(names, (std::vector<std::string>{"board://clients-changed", "board://clients-changed",
                                             "board://clients-changed", "board://clients-changed",
                                             "board://mcp-activity:start", "board://mcp-activity:end"}))
      << events;

  Json log = invoke("board_activity", R"({"limit":100})").json();
  ASSERT_TRUE(log.is_array()) << log;
  int refused_rows = 0;
  for (auto& row : log) refused_rows += row.value("allowed", true) == false;
  EXPECT_EQ(refused_rows, 32) << log;  // 31 without a session, one blocked
  ::kill(listener.pid, SIGTERM);
  testsupport::wait_exit(listener.pid);
  ::close(listener.out);
  ::close(listener.err);
}

}  // namespace
}  // namespace korvale
