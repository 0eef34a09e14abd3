// Provider API keys in the secrets file.
#include <gtest/gtest.h>

#include "llm/llm_fixture.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/models.hpp"
#include "modules/account/secrets/secrets.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace keys = korvale::llm::keys;

namespace {
class LlmKeys : public LlmFixture {};
}  // namespace

TEST_F(LlmKeys, SetHasClearRoundTrip) {
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(keys::llm_has_api_key(app, "openai"), Result<bool>(false));
    ASSERT_TRUE(keys::llm_set_api_key(app, "openai", "  sk-padded\t\n"));
    EXPECT_EQ(keys::llm_has_api_key(app, "openai"), Result<bool>(true));
    EXPECT_EQ(keys::load_api_key(app, "openai"), Result<std::optional<std::string>>(std::string("sk-padded")));
    // The entry is named by the provider id, nothing else.
    EXPECT_EQ(secrets::get_key(app, "openai"), Result<std::optional<std::string>>(std::string("sk-padded")));

    // White space only: refused, the old key kept.
    EXPECT_EQ(keys::llm_set_api_key(app, "openai", " \n\t ").error(), "empty key");
    EXPECT_EQ(keys::load_api_key(app, "openai"), Result<std::optional<std::string>>(std::string("sk-padded")));

    ASSERT_TRUE(keys::llm_clear_api_key(app, "openai"));
    EXPECT_EQ(keys::llm_has_api_key(app, "openai"), Result<bool>(false));
    // Clearing an absent entry is no error and writes nothing.
    const auto file = data() / "api-keys.json";
    const std::string before = slurp(file);
    ASSERT_TRUE(keys::llm_clear_api_key(app, "gemini"));
    EXPECT_EQ(slurp(file), before);
  });
}

TEST_F(LlmKeys, ProvidersWithoutKeysReadNothing) {
  run_on_worker([&](const fw::AppHandle& app) {
    for (std::string p : {"ollama", "local", "korvale-cloud"}) {
      ASSERT_TRUE(keys::llm_set_api_key(app, p, "stored anyway"));  // any id names an entry
      EXPECT_EQ(keys::llm_has_api_key(app, p), Result<bool>(false)) << p;
      EXPECT_EQ(keys::load_api_key(app, p), Result<std::optional<std::string>>(std::nullopt)) << p;
    }
    EXPECT_TRUE(keys::provider_needs_key("custom"));
    EXPECT_FALSE(keys::provider_needs_key("OpenAI"));
  });
}

TEST_F(LlmKeys, SessionEntriesAreRefused) {
  run_on_worker([&](const fw::AppHandle& app) {
    auth::store_tokens(app, "acc", "ref", R"({"id":"u"})");
    for (std::string name : {"auth-access-token", "auth-refresh-token", "auth-user-json"}) {
      EXPECT_EQ(keys::llm_set_api_key(app, name, "evil").error(), "reserved for the sign-in session: " + name);
      EXPECT_EQ(keys::llm_clear_api_key(app, name).error(), "reserved for the sign-in session: " + name);
    }
    EXPECT_EQ(secrets::get_key(app, "auth-access-token"), Result<std::optional<std::string>>(std::string("acc")));
    EXPECT_EQ(secrets::get_key(app, "auth-refresh-token"), Result<std::optional<std::string>>(std::string("ref")));
    EXPECT_EQ(auth::access_token(app), std::optional<std::string>("acc"));
  });
}

TEST_F(LlmKeys, AnthropicWithoutAKeyMakesNoRequest) {
  FakeProvider api;
  api.reply_json({{"data", Json::array()}});
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(llm::models::llm_list_models(app, "anthropic", api.url("/v1")).error(), "Anthropic requires an API key");
    EXPECT_EQ(llm::models::llm_list_models(app, "gemini", api.url("/v1")).error(), "Gemini requires an API key");
    EXPECT_TRUE(api.requests().empty());
    // With a key, plain http to a host that is not loopback is refused before
    // any connection; to loopback the request goes out.
    ASSERT_TRUE(keys::llm_set_api_key(app, "openai", "sk-1"));
    EXPECT_EQ(llm::models::llm_list_models(app, "openai", "http://192.0.2.1/v1").error(),
              "refusing to send an API key over plain http: http://192.0.2.1/v1");
    ASSERT_TRUE(llm::models::llm_list_models(app, "openai", api.url("/v1")));
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests()[0].header("authorization"), "Bearer sk-1");
  });
}
