// Desktop sign-in by pairing code: begin, the browser, the exchange, and a
// sign-in link through the running program's socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "modules/account/auth/deep_links.hpp"
#include "modules/account/auth/pairing.hpp"
#include "modules/account/auth/session.hpp"
#include "platform/opener.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kRefused = "This sign-in link wasn't started from this app.";

class SignIn : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<auth::PairingState>();
    b.manage<auth::SessionState>();
  }
  void TearDown() override {
    platform::opener::set_opener("");
    ::unsetenv("KORVALE_FRONTEND_URL");
    AppFixture::TearDown();
  }
  // An executable script in the test's home.
  std::string script(const std::string& name, const std::string& body) {
    auto p = home_.root() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(home_.root() / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  AccountBackend account;
};

}  // namespace

TEST_F(SignIn, BeginOpensTheSignInPageAndTheCodeSignsIn) {
  platform::opener::set_opener(script("browser", "printf '%s' \"$1\" > \"$HOME/opened\""));
  ::setenv("KORVALE_FRONTEND_URL", "http://site.test/", 1);
  run_on_worker([&](const fw::AppHandle& app) {
    auto begun = auth::auth_begin_signin(app);
    ASSERT_TRUE(begun) << begun.error();
    EXPECT_EQ(begun->to_json(), (Json{{"code", "pair-1"}, {"browser_url", "http://site.test//auth/desktop?code=pair-1"}}));
    EXPECT_EQ(slurp("opened"), begun->browser_url);
    auto create = account.calls("auth.createDesktopPairing");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].input, (Json{{"device_label", "Korvale Desktop (Linux)"}}));
    EXPECT_FALSE(create[0].authorization);
    EXPECT_EQ(auth::auth_pairing_status("pair-1"), Result<std::string>("approved"));
    EXPECT_EQ(auth::auth_pairing_status("nope"), Result<std::string>(fail("Pairing not found")));

    // The command trims; the exchange itself compares exactly.
    EXPECT_TRUE(auth::auth_exchange_pairing(app, " pair-1\n"));
    EXPECT_EQ(auth::access_token(app), account.access_token());
    EXPECT_FALSE(account.calls("auth.exchangeDesktopPairing")[0].authorization);
    // The code is spent.
    EXPECT_EQ(auth::exchange_pairing(app, "pair-1").error(), kRefused);
  });
  auto signed_in = named("auth://signed-in");
  ASSERT_EQ(signed_in.size(), 1u);
  EXPECT_EQ(signed_in[0].payload, account.user);
  EXPECT_EQ(signed_in[0].payload.dump(), account.user.dump());  // six keys, avatar null, in order
}

TEST_F(SignIn, OnlyTheNewestCodeOfThisProcessIsExchanged) {
  platform::opener::set_opener("/bin/true");
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(auth::exchange_pairing(app, "").error(), kRefused);
    EXPECT_EQ(auth::exchange_pairing(app, "pair-1").error(), kRefused);
    ASSERT_TRUE(auth::auth_begin_signin(app));
    ASSERT_TRUE(auth::auth_begin_signin(app));
    EXPECT_EQ(auth::exchange_pairing(app, "pair-1").error(), kRefused);
    EXPECT_EQ(auth::exchange_pairing(app, " pair-2").error(), kRefused);
    EXPECT_TRUE(account.calls("auth.exchangeDesktopPairing").empty());

    // A failed exchange keeps the code for another try.
    int tries = 0;
    account.on("auth.exchangeDesktopPairing", [&](const TrpcCall&) {
      if (++tries == 1) return FakeBackend::error("Pairing not approved yet", "BAD_REQUEST", 400);
      return FakeBackend::data({{"user", {{"id", "u"}, {"email", "e"}, {"first_name", "f"}, {"last_name", "l"}, {"role", "r"}}},
                                {"access_token", "at"},
                                {"refresh_token", "rt"},
                                {"expires_at", 1}});
    });
    EXPECT_EQ(auth::exchange_pairing(app, "pair-2").error(), "Pairing not approved yet");
    EXPECT_TRUE(auth::exchange_pairing(app, "pair-2"));
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(auth::access_token(app), "at");
  });
  ASSERT_EQ(named("auth://signed-in").size(), 1u);
  EXPECT_EQ(named("auth://signed-in")[0].payload["avatar"], Json(nullptr));
}

TEST_F(SignIn, AFailedBrowserKeepsTheCodeUsable) {
  platform::opener::set_opener(script("fake-browser", "exit 3"));
  run_on_worker([&](const fw::AppHandle& app) {
    (void)app.window("main")->hide();
    EXPECT_EQ(auth::auth_begin_signin(app), Result<auth::BeginSigninReply>(fail("fake-browser exited with exit status: 3")));
    platform::opener::set_opener((home_.root() / "missing").string());
    EXPECT_EQ(auth::auth_begin_signin(app).error(), "open browser: No such file or directory");
    EXPECT_TRUE(auth::exchange_pairing(app, "pair-2"));
    // The main window comes forward.
    EXPECT_TRUE(app.window("main")->is_visible());
    EXPECT_EQ(app.window("main")->is_focused(), Result<bool>(true));
  });
  EXPECT_EQ(named("auth://signed-in").size(), 1u);
}

TEST_F(SignIn, BackendFailuresAtBegin) {
  platform::opener::set_opener(script("browser", "touch \"$HOME/opened\""));
  account.on("auth.createDesktopPairing", [](const TrpcCall&) { return FakeBackend::data({{"code", "c"}}); });
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(auth::auth_begin_signin(app).error(), "decode data: missing field `expires_at`");
    EXPECT_FALSE(app.state<auth::PairingState>()->get().code);
  });
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "opened"));
}

TEST(ExchangeLog, NeverTheBodyAndAtMost200Bytes) {
  EXPECT_EQ(auth::exchange_failure_for_log("Unexpected tRPC response shape: {\"access_token\":\"x\"}"),
            "Unexpected tRPC response shape");
  EXPECT_EQ(auth::exchange_failure_for_log(std::string(300, 'a')).size(), 200u);
  EXPECT_EQ(auth::exchange_failure_for_log("network: refused"), "network: refused");
}

// Through the socket, as the front end and the system deliver them.
TEST(SignInLink, TheDeepLinkInputSignsTheRunningProgramIn) {
  TempHome home;
  AccountBackend account;
  ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  Proc p = spawn(korvale_bin());
  ::unsetenv("KORVALE_BROWSER");
  read_until(p.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  auto invoke = [](int id, std::string command, Json args = Json::object()) {
    return Json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}};
  };
  ASSERT_TRUE(client->send({{"id", 1}, {"subscribe", Json::array({"auth://signed-in"})}}));
  ASSERT_TRUE(client->send(invoke(2, "auth_begin_signin")));
  auto begun = client->next_matching("id", 2);
  ASSERT_TRUE(begun);
  ASSERT_TRUE(begun->contains("ok")) << begun->dump();
  const std::string code = (*begun)["ok"]["code"];

  // A foreign code is refused without a request.
  ASSERT_TRUE(client->send(invoke(3, "auth_exchange_pairing", {{"code", "foreign"}})));
  auto refused = client->next_matching("id", 3);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], kRefused);
  EXPECT_TRUE(account.calls("auth.exchangeDesktopPairing").empty());

  ASSERT_TRUE(client->send({{"id", 4}, {"platform", "deep-link"}, {"args", {{"urls", {"korvale://auth?code=" + code}}}}}));
  auto event = client->next_matching("event", "auth://signed-in");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], account.user);
  ASSERT_TRUE(client->send(invoke(5, "auth_get_session")));
  auto session = client->next_matching("id", 5);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["ok"], account.user);

  ASSERT_TRUE(client->send({{"id", 6}, {"platform", "exit"}, {"args", Json::object()}}));
  if (wait_exit(p.pid) < 0) {
    ::kill(p.pid, SIGKILL);
    ::waitpid(p.pid, nullptr, 0);
  }
}

namespace {

// The program in the current HOME with one connection; killed on every path out.
struct Running {
  Proc proc;
  std::optional<SocketClient> client;
  int next_id = 0;
  std::string err;

  bool start() {
    ::setenv("KORVALE_BROWSER", "/bin/true", 1);
    proc = spawn(korvale_bin());
    ::unsetenv("KORVALE_BROWSER");
    err = read_until(proc.err, "ready");
    if (auto c = connect_when_ready()) client.emplace(std::move(*c));
    return client.has_value();
  }
  int send(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id;
    client->send({{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    return id;
  }
  Json call(const std::string& command, Json args = Json::object()) {
    auto reply = client->next_matching("id", send(command, std::move(args)), std::chrono::seconds(30));
    return reply ? *reply : Json{{"error", "no reply"}};
  }
  // Asks the program to exit; answers what it wrote on standard error.
  std::string exit() {
    client->send({{"id", ++next_id}, {"platform", "exit"}, {"args", Json::object()}});
    if (wait_exit(proc.pid) < 0) ::kill(proc.pid, SIGKILL), ::waitpid(proc.pid, nullptr, 0);
    proc.pid = -1;
    return err + read_until(proc.err, "", std::chrono::seconds(1));
  }
  ~Running() {
    if (proc.pid > 0) ::kill(proc.pid, SIGKILL), ::waitpid(proc.pid, nullptr, 0);
    if (proc.err >= 0) ::close(proc.err);
    if (proc.out >= 0) ::close(proc.out);
  }
};

}  // namespace

// A key file that cannot be used (here five bytes) is set aside with the file
// it encrypted; sign-in and API keys work at once and after a restart.
TEST(DamagedKeyFile, SignInSurvivesARestartAndApiKeysSave) {
  TempHome home;
  AccountBackend account;
  const fs::path data = home.root() / "data" / "app.korvale.desktop";
  fs::create_directories(data);
  std::ofstream(data / "api-keys.key") << "short";
  std::ofstream(data / "api-keys.json") << R"({"keys":{"openai":"v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})";

  {
    Running p;
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.client->send({{"id", 0}, {"subscribe", Json::array({"auth://signed-in"})}}));
    ASSERT_TRUE(p.client->next_matching("id", 0));
    Json begun = p.call("auth_begin_signin");
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();
    p.client->send({{"id", 900}, {"platform", "deep-link"},
                    {"args", {{"urls", {"korvale://auth?code=" + begun["ok"]["code"].get<std::string>()}}}}});
    ASSERT_TRUE(p.client->next_matching("event", "auth://signed-in"));
    Json saved = p.call("llm_set_api_key", {{"provider", "anthropic"}, {"key", "sk-ant"}});
    EXPECT_TRUE(saved.contains("ok") && saved["ok"].is_null()) << saved.dump();
    const std::string log = p.exit();
    EXPECT_EQ(log.find("aead key"), std::string::npos) << log;
    // Told once.
    const std::string told = "[korvale secrets] api-keys.key could not be used";
    ASSERT_NE(log.find(told), std::string::npos) << log;
    EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos) << log;
  }
  std::vector<std::string> baks;
  for (auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().find(".bak-") != std::string::npos) baks.push_back(e.path().filename().string());
  std::sort(baks.begin(), baks.end());
  ASSERT_EQ(baks.size(), 2u);
  EXPECT_TRUE(baks[0].starts_with("api-keys.json.bak-")) << baks[0];
  EXPECT_TRUE(baks[1].starts_with("api-keys.key.bak-")) << baks[1];
  EXPECT_EQ(fs::file_size(data / baks[1]), 5u);
  EXPECT_EQ(fs::file_size(data / "api-keys.key"), 32u);

  Running again;
  ASSERT_TRUE(again.start());
  EXPECT_EQ(again.call("auth_get_session")["ok"], account.user);
  EXPECT_EQ(again.call("llm_has_api_key", {{"provider", "anthropic"}})["ok"], true);
  EXPECT_EQ(again.call("llm_has_api_key", {{"provider", "openai"}})["ok"], false);
  again.exit();
}

// Saves of one provider's key from several connections at once: every save
// that stored its key says so.
TEST(ConcurrentKeySaves, NoSaveIsReportedAsFailed) {
  TempHome home;
  FakeBackend backend;
  Running p;
  ASSERT_TRUE(p.start());
  std::vector<SocketClient> clients;
  for (int c = 0; c < 4; ++c) {
    auto client = SocketClient::connect();
    ASSERT_TRUE(client);
    clients.push_back(std::move(*client));
  }
  constexpr int kPerClient = 120;
  for (int i = 0; i < kPerClient; ++i)
    for (int c = 0; c < 4; ++c)
      clients[c].send({{"id", i},
                       {"command", "llm_set_api_key"},
                       {"args", {{"provider", "openai"}, {"key", fmt::format("sk-{}-{}", c, i)}}},
                       {"window", "main"}});
  std::vector<std::string> errors;
  for (auto& client : clients)
    for (int i = 0; i < kPerClient; ++i) {
      auto reply = client.next(std::chrono::seconds(60));
      ASSERT_TRUE(reply);
      if (!reply->contains("ok")) errors.push_back(reply->dump());
    }
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(p.call("llm_has_api_key", {{"provider", "openai"}})["ok"], true);
  p.exit();
}
