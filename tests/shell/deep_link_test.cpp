#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "modules/account/auth/deep_links.hpp"
#include "modules/account/auth/pairing.hpp"

using namespace korvale;

namespace {
struct Outcome {
  std::vector<std::string> exchanges;
  std::string log;
};

Outcome handle(const Json& payload) {
  Outcome o;
  ::testing::internal::CaptureStderr();
  auth::handle_deep_links(payload, [&](std::string code) { o.exchanges.push_back(std::move(code)); });
  o.log = ::testing::internal::GetCapturedStderr();
  return o;
}

const std::string kMissing = "[korvale deep-link] auth URL missing ?code= param\n";
}  // namespace

TEST(DeepLinks, SignInLinkRules) {
  using V = std::vector<std::string>;
  struct Case {
    Json payload;
    V exchanges;
    std::string log;
  } cases[] = {
      {Json::array({"korvale://auth?code=abc"}), V{"abc"}, ""},
      {Json::array({"korvale-dev://auth?code=abc"}), V{"abc"}, ""},
      {Json::array({"KORVALE://auth?code=abc"}), V{"abc"}, ""},  // scheme is normalised
      {Json::array({"korvale://auth/any/path?state=1&code=a%20b+c&code=second"}), V{"a b c"}, ""},
      {Json::array({"korvale://auth?code="}), V{""}, ""},  // empty, passed on (the exchange refuses it)
      {Json::array({"korvale://auth?code=x", "korvale://auth?code=y"}), V{"x", "y"}, ""},
      {Json::array({"korvale://AUTH?code=abc"}), V{}, ""},
      {Json::array({"korvale://scan?t=tok"}), V{}, ""},
      {Json::array({"https://auth?code=abc"}), V{}, ""},
      {Json::array({"korvale:auth?code=abc"}), V{}, ""},  // no host
      {Json::array({"korvale://auth"}), V{}, kMissing},
      {Json::array({"korvale://auth?state=1"}), V{}, kMissing},
      {Json("korvale://auth?code=abc"), V{}, ""},                     // not an array
      {Json::array({"korvale://auth?code=a", 5}), V{}, ""},            // not all texts
      {Json::array({"korvale://auth?code=a", "not a url"}), V{}, ""},  // one invalid URL spoils the event
      {Json::array({"korvale://auth?code=a", "korvale://auth:9x?code=b"}), V{}, ""},  // a bad port too
      {Json::array({"korvale://us%40er@auth:443/p?code=k#frag"}), V{"k"}, ""},          // credentials, port, fragment
      {Json::object(), V{}, ""},
  };
  for (auto& c : cases) {
    auto o = handle(c.payload);
    EXPECT_EQ(o.exchanges, c.exchanges) << c.payload.dump();
    EXPECT_EQ(o.log, c.log) << c.payload.dump();
  }
}

TEST(DeepLinks, OnlyTheCodeThisProcessStartedIsExchanged) {
  fw::Builder b;
  b.manage<auth::PairingState>();
  auto app = b.build({});
  ASSERT_TRUE(app.has_value());
  const std::string refused = "This sign-in link wasn't started from this app.";
  // Nothing pending: even an empty code is refused.
  EXPECT_EQ(auth::exchange_pairing(app->handle(), "").error(), refused);
  app->handle().state<auth::PairingState>()->get().code = "abc";
  EXPECT_EQ(auth::exchange_pairing(app->handle(), "ABC").error(), refused);
  EXPECT_EQ(auth::exchange_pairing(app->handle(), " abc").error(), refused);
  // The remembered code goes to the backend (unreachable here).
  ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:1", 1);
  EXPECT_TRUE(auth::exchange_pairing(app->handle(), "abc").error().starts_with("network: "));
  ::unsetenv("KORVALE_BACKEND_URL");
}
