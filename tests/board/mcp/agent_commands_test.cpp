// The board page's commands: in process for the status record, and through
// `korvale-ipc` against the real program.
#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.hpp"
#include "korvale_run.hpp"
#include "modules/board/mcp/auth.hpp"
#include "modules/board/mcp/commands.hpp"
#include "support/eventually.hpp"

namespace korvale {
namespace {

namespace commands = board::mcp::commands;
using testsupport::invoke;

const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

// The five set-up texts for `port` and `token`, from the golden file written
// for port 8765 and kToken.
Json golden_connectors(std::uint16_t port, const std::string& token) {
  std::string text = testsupport::slurp(std::string(KORVALE_SOURCE_DIR) + "/tests/board/mcp/golden/connectors.json");
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  };
  replace_all("8765", std::to_string(port));
  replace_all(kToken, token);
  return Json::parse(text);
}

TEST(AgentCommands, ConnectorsMatchTheGoldenTexts) {
  auto s = commands::describe(8765, kToken, true);
  Json got = Json::array();
  for (auto& c : s.connectors) got.push_back(c.to_json());
  if (std::getenv("KORVALE_WRITE_GOLDEN")) std::cout << got.dump(2) << "\n";
  EXPECT_EQ(got, golden_connectors(8765, kToken));
  // Only the port changes with the port; the first snippet has no token.
  auto other = commands::connectors(8767, "x");
  EXPECT_EQ(other[0].snippet.find("8765"), std::string::npos);
  EXPECT_NE(other[0].snippet.find("http://127.0.0.1:8767/mcp"), std::string::npos);
  EXPECT_EQ(commands::connectors(8765, "other")[0].snippet, s.connectors[0].snippet);
}

TEST(AgentCommands, ProbeSeesAListenerOn8766) {
  testsupport::HeldPort held(8766);
  if (!held.ok()) GTEST_SKIP() << "port 8766 is taken on this machine";
  EXPECT_EQ(commands::describe(8765, kToken, false).other_instance_port, std::optional<std::uint16_t>(8766));
  held.release();
  EXPECT_EQ(commands::describe(8765, kToken, false).to_json()["other_instance_port"], Json(nullptr));
}

class AgentCommandsIpc : public ::testing::Test {};

TEST_F(AgentCommandsIpc, StatusEnableRotateAndDisable) {
  std::uint16_t port = testsupport::free_port_run();
  ASSERT_NE(port, 0);
  std::filesystem::path data;
  testsupport::KorvaleRun run([&](const std::filesystem::path& home) {
    data = testsupport::data_dir_in(home);
    testsupport::spit(data / "settings.json", "{\"board_mcp_port\": " + std::to_string(port) + "}");
  });
  ASSERT_TRUE(run.ready());
  auto fresh = invoke("board_mcp_status");
  ASSERT_EQ(fresh.code, 0) << fresh.out;
  EXPECT_EQ(fresh.json(), Json(nullptr));

  auto on = invoke("board_mcp_set_enabled", R"({"enabled":true})").json();
  std::vector<std::string> keys;
  for (auto it = on.begin(); it != on.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "token", "connectors", "other_instance_port"}));
  EXPECT_EQ(on["running"], true);
  EXPECT_EQ(on["port"], port);
  std::string token = on["token"];
  EXPECT_TRUE(board::mcp::auth::is_well_formed_token(token));
  EXPECT_EQ(on["connectors"], golden_connectors(port, token));
  EXPECT_EQ(testsupport::slurp(data / "board-mcp.json"),
            "{\n  \"token\": \"" + token + "\",\n  \"port\": " + std::to_string(port) + "\n}");

  auto rotated = invoke("board_mcp_rotate_token").json();
  std::string fresh_token = rotated["token"];
  EXPECT_NE(fresh_token, token);
  EXPECT_EQ(rotated["running"], true);
  EXPECT_NE(testsupport::slurp(data / "board-mcp.json").find(fresh_token), std::string::npos);

  auto off = invoke("board_mcp_set_enabled", R"({"enabled":false})").json();
  EXPECT_EQ(off["running"], false);
  EXPECT_EQ(off["token"], fresh_token);
  EXPECT_EQ(invoke("board_mcp_clients").json(), Json::array());
  EXPECT_EQ(testsupport::slurp(data / "settings.json").find("board_mcp_enabled"), std::string::npos)
      << "the setting is not written";

  // Stopped, the configured port shows even though the file records another.
  testsupport::spit(data / "settings.json", "{\"board_mcp_port\": 9000}");
  EXPECT_EQ(invoke("board_mcp_status").json()["port"], 9000);

  EXPECT_EQ(invoke("board_client_decide", R"({"name":"Agent A","allow":false})").json(), Json::array({"Agent A"}));
  EXPECT_EQ(invoke("board_client_consent").json(), Json::array({"Agent A"}));
  EXPECT_EQ(invoke("board_activity", R"({"limit":5})").json(), Json::array());
  EXPECT_EQ(invoke("board_mcp_reply", R"({"requestId":"late","ok":true,"result":1})").json(), Json(nullptr));
  EXPECT_EQ(invoke("board_mcp_ready", R"({"boardId":null})").json(), Json(nullptr));
}

TEST_F(AgentCommandsIpc, TheSettingStartsTheServerAtStartUpAndExitStopsIt) {
  std::uint16_t port = testsupport::free_port_run();
  ASSERT_NE(port, 0);
  auto run = std::make_unique<testsupport::KorvaleRun>([&](const std::filesystem::path& home) {
    testsupport::spit(testsupport::data_dir_in(home) / "settings.json",
                      "{\"board_mcp_enabled\": true, \"board_mcp_port\": " + std::to_string(port) + "}");
  });
  ASSERT_TRUE(run->ready());
  // The server writes its credentials before it runs, and the status reads
  // them meanwhile: it is an object, not running, for a moment.
  Json status;
  auto running = [&] {
    status = invoke("board_mcp_status").json();
    return status.is_object() && status["running"] == true;
  };
  ASSERT_TRUE(testsupport::eventually(running)) << status;
  EXPECT_EQ(status["port"], port);
  testsupport::RawHttp c(port);
  ASSERT_TRUE(c.connected());
  (void)testsupport::ipc({"platform", "exit", R"({"code":0})"});
  EXPECT_TRUE(c.closed_within(std::chrono::seconds(10))) << "an open agent connection held up the exit";
  run.reset();
}

}  // namespace
}  // namespace korvale
