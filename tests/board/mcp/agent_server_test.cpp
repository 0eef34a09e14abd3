// The agent server's lifecycle, credentials file and routes, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "agent_fixture.hpp"
#include "modules/board/mcp/auth.hpp"
#include "modules/board/mcp/server.hpp"

namespace korvale {
namespace {

namespace server = board::mcp::server;
namespace auth = board::mcp::auth;
using testsupport::HeldPort;
using testsupport::RawHttp;

class AgentServerTest : public testsupport::AppFixture {
 protected:
  std::filesystem::path creds() { return testsupport::data_dir_in(home_.root()) / "board-mcp.json"; }
  // Settings naming a free start port, so enabling never meets another test's server.
  std::uint16_t seed_port() {
    std::uint16_t p = testsupport::free_port_run();
    testsupport::spit(testsupport::data_dir_in(home_.root()) / "settings.json",
                      "{\"board_mcp_port\": " + std::to_string(p) + "}");
    return p;
  }
};

TEST_F(AgentServerTest, BusyStartPortMovesUpAndTheFileRecordsTheBoundPort) {
  std::uint16_t p = testsupport::free_port_run();
  ASSERT_NE(p, 0);
  HeldPort busy(p);
  ASSERT_TRUE(busy.ok());
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(server::start(app, p));
    auto st = server::status(app);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->port, p + 1);
    EXPECT_EQ(server::configured_port(app), p + 1);
    std::string text = testsupport::slurp(creds());
    EXPECT_EQ(text, "{\n  \"token\": \"" + st->token + "\",\n  \"port\": " + std::to_string(p + 1) + "\n}");
    EXPECT_TRUE(auth::is_well_formed_token(st->token));
    struct stat sb{};
    ASSERT_EQ(::stat(creds().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // A restart on the same port keeps the file as it is.
    auto before = std::filesystem::last_write_time(creds());
    server::stop(app);
    ASSERT_TRUE(server::wait_drained(app, std::chrono::seconds(10)));
    ASSERT_TRUE(server::start(app, p + 1));
    EXPECT_EQ(server::status(app)->token, st->token);
    EXPECT_EQ(testsupport::slurp(creds()), text);
    EXPECT_EQ(std::filesystem::last_write_time(creds()), before);
    server::stop(app);
  });
}

TEST_F(AgentServerTest, AllTenPortsBusyNamesTheRange) {
  std::vector<HeldPort> held;
  for (unsigned p = 65530; p <= 65535; ++p) held.emplace_back(static_cast<std::uint16_t>(p));
  run_on_worker([&](const fw::AppHandle& app) {
    auto r = server::start(app, 65530);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no free port in 65530..65535: ")) << r.error();
    EXPECT_FALSE(server::status(app));
    EXPECT_FALSE(std::filesystem::exists(creds()));
  });
}

TEST_F(AgentServerTest, UnusableCredentialsGetANewToken) {
  const std::string good(43, 'A');
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  std::uint16_t p = testsupport::free_port_run();
  std::string ps = std::to_string(p);
  std::vector<Case> cases = {
      {"kept", "{\"token\": \"" + good + "\", \"port\": " + ps + ", \"extra\": 1}", true},
      {"no port", "{\"token\": \"" + good + "\"}", false},
      {"port 70000", "{\"token\": \"" + good + "\", \"port\": 70000}", false},
      {"truncated", "{\"token\": \"" + good + "\", \"po", false},
      {"duplicate token", "{\"token\": \"" + good + "\", \"token\": \"" + good + "\", \"port\": " + ps + "}", false},
      {"short token", "{\"token\": \"abc\", \"port\": " + ps + "}", false},
      {"token with '+'", "{\"token\": \"" + std::string(42, 'A') + "+\", \"port\": " + ps + "}", false},
  };
  run_on_worker([&](const fw::AppHandle& app) {
    for (auto& c : cases) {
      testsupport::spit(creds(), c.text);
      auto got = auth::load_or_create(app, p);
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(got->token == good, c.kept) << c.what;
      EXPECT_TRUE(auth::is_well_formed_token(got->token)) << c.what;
      auto back = auth::read_credentials(creds());
      ASSERT_TRUE(back) << c.what;
      EXPECT_EQ(back->token, got->token) << c.what;
    }
  });
}

TEST_F(AgentServerTest, CredentialsAreNeverWrittenThroughALink) {
  auto target = home_.root() / "elsewhere.json";
  testsupport::spit(target, "keep");
  std::filesystem::create_directories(creds().parent_path());
  std::filesystem::create_symlink(target, creds());
  run_on_worker([&](const fw::AppHandle& app) {
    auto r = auth::load_or_create(app, 8765);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("write credentials: ")) << r.error();
  });
  EXPECT_EQ(testsupport::slurp(target), "keep");
}

TEST(AgentAuth, HostAllowedOnlyForTheTwoExactForms) {
  struct Case {
    std::optional<std::string> host;
    bool ok;
  };
  std::vector<Case> cases = {{"127.0.0.1:8765", true}, {"localhost:8765", true},   {"LOCALHOST:8765", false},
                             {"localhost", false},     {"127.0.0.1:08765", false}, {"127.0.0.1:8766", false},
                             {"[::1]:8765", false},    {" localhost:8765", false}, {std::nullopt, false}};
  for (auto& c : cases) EXPECT_EQ(auth::host_allowed(c.host, 8765), c.ok) << c.host.value_or("(none)");
}

TEST(AgentAuth, TokensAreFortyThreeUrlSafeCharactersAndDiffer) {
  auto a = auth::generate_token(), b = auth::generate_token();
  EXPECT_TRUE(auth::is_well_formed_token(a)) << a;
  EXPECT_NE(a, b);
}

TEST_F(AgentServerTest, RoutesLimitsAndDrain) {
  std::uint16_t p = seed_port();
  run_on_worker([&](const fw::AppHandle& app) {
    server::set_http_options(app, {.drain_idle = std::chrono::milliseconds(300)});
    ASSERT_TRUE(server::set_enabled(app, true));
    EXPECT_EQ(server::status(app)->port, p);
    auto port = server::status(app)->port;
    RawHttp c(port);
    ASSERT_TRUE(c.connected());
    for (const char* m : {"GET", "DELETE", "PUT"}) {
      auto r = c.request(m, "/mcp");
      ASSERT_TRUE(r) << m;
      EXPECT_EQ(r->status, 405) << m;
      EXPECT_EQ(r->body, "") << m;
    }
    auto nf = c.request("GET", "/x");
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->status, 404);
    EXPECT_EQ(nf->body, "");
    auto h = c.request("GET", "/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->body, R"({"ok":true,"version":"0.3.0"})");
    // The body is judged only past the header's checks.
    auto anon = c.request("POST", "/mcp", std::string("\xff\xfe", 2));
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->status, 401);
    RawHttp c2(port);
    auto bad = c2.request("POST", "/mcp", std::string("\xff\xfe", 2),
                          {{"Authorization", "Bearer " + server::status(app)->token}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "Request body didn't contain valid UTF-8");

    RawHttp big(port);
    auto r413 = big.request("POST", "/mcp", std::string(8 * 1024 * 1024 + 1, ' '));
    ASSERT_TRUE(r413);
    EXPECT_EQ(r413->status, 413);
    EXPECT_EQ(r413->body, "Failed to buffer the request body: length limit exceeded");

    // Stopped: the open connection is still answered (health) while it drains,
    // then closed once idle; a start at once runs again.
    ASSERT_TRUE(server::set_enabled(app, false));
    EXPECT_FALSE(server::status(app));
    auto during = c2.request("GET", "/health");
    ASSERT_TRUE(during);
    EXPECT_EQ(during->status, 200);
    auto post = c2.request("POST", "/mcp", "{}");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 503);
    EXPECT_TRUE(c2.closed_within(std::chrono::seconds(5)));
    ASSERT_TRUE(server::set_enabled(app, true));
    EXPECT_TRUE(server::status(app));
    ASSERT_TRUE(server::wait_drained(app, std::chrono::seconds(5)));
    EXPECT_TRUE(server::status(app)) << "the drained server cleared the newer one's status";
    server::stop(app);
  });
}

TEST_F(AgentServerTest, TwoEnablesAtOnceMakeOneServerWhoseTokenIsTheFilesToken) {
  std::uint16_t p = seed_port();
  run_on_worker([&](const fw::AppHandle& app) {
    std::thread a([&] { (void)server::set_enabled(app, true); });
    std::thread b([&] { (void)server::set_enabled(app, true); });
    a.join();
    b.join();
    auto st = server::status(app);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->port, p) << "a second server took the next port";
    auto rotated = server::rotate_token(app);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(server::status(app)->token, rotated->token);
    EXPECT_EQ(auth::read_credentials(creds())->token, rotated->token);
    server::stop(app);
    ASSERT_TRUE(server::wait_drained(app, std::chrono::seconds(10)));
  });
}

}  // namespace
}  // namespace korvale
