// End to end: the real program in a temporary HOME, the server enabled
// through korvale-ipc, and the official MCP SDK client (and mcp-remote over
// stdio) talking to it through its loopback port.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "agent_fixture.hpp"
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

TEST(AgentE2E, SdkClientAndMcpRemoteListTheTools) {
  // The clients come from the deps cache (the bootstrap installs them).
  std::string deps = deps_dir();
  if (!std::filesystem::exists(deps + "/.korvale-fetched")) {
    std::string cmd = "KORVALE_DEPS_CACHE=" + deps.substr(0, deps.rfind('/')) + " bash " +
                      std::string(KORVALE_SOURCE_DIR) + "/scripts/deps/mcp_clients.sh";
    int rc = std::system(cmd.c_str());
    ASSERT_EQ(rc, 0) << "installing the MCP clients failed";
  }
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

}  // namespace
}  // namespace korvale
