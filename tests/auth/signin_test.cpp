// Desktop sign-in by pairing code: begin, the browser, the exchange, and a
// sign-in link through the running program's socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "modules/auth/deep_links.hpp"
#include "modules/auth/pairing.hpp"
#include "modules/auth/session.hpp"
#include "platform/opener.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"

using namespace korvale;
using namespace korvale::testsupport;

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
