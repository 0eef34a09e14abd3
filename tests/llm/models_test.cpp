// Model listings and the connection test.
#include <gtest/gtest.h>

#include "llm/llm_fixture.hpp"
#include "modules/llm/connection.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/models.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace md = korvale::llm::models;
using Ids = std::vector<std::string>;

namespace {
class LlmModels : public LlmFixture {};

Json data_of(const Ids& ids) {
  Json list = Json::array();
  for (auto& id : ids) list.push_back({{"id", id}, {"object", "model"}});
  list.push_back({{"id", 7}});  // not a string: skipped
  list.push_back({{"name", "x"}});
  return {{"data", list}};
}
}  // namespace

TEST_F(LlmModels, ListsSortFilterAndStripPrefixes) {
  FakeProvider api;
  run_on_worker([&](const fw::AppHandle& app) {
    const Ids mixed{"gpt-3.5-turbo", "whisper-1", "gpt-4o", "o1", "text-embedding-3-small", "gpt-4o-mini",
                    "dall-e-3", "tts-1"};
    api.reply_json(data_of(mixed));
    EXPECT_EQ(md::llm_list_models(app, "openai", api.url("/v1//")),
              Result<Ids>(Ids{"o1", "gpt-4o-mini", "gpt-4o", "gpt-3.5-turbo"}));
    EXPECT_EQ(api.requests().back().target, "/v1/models");
    EXPECT_EQ(api.requests().back().method, "GET");
    auto all = md::llm_list_models(app, "openrouter", api.url("/v1"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), mixed.size());
    EXPECT_TRUE(std::is_sorted(all->begin(), all->end(), std::greater<>()));

    ASSERT_TRUE(llm::keys::llm_set_api_key(app, "gemini", "gk"));
    api.reply_json({{"models",
                     {{{"name", "models/gemini-pro"}, {"supportedGenerationMethods", {"generateContent"}}},
                      {{"name", "embedding-001"}, {"supportedGenerationMethods", {"embedContent"}}},
                      {{"name", "gemini-flash"}, {"supportedGenerationMethods", {"countTokens", "generateContent"}}}}}});
    EXPECT_EQ(md::llm_list_models(app, "gemini", api.url("/v1beta")), Result<Ids>(Ids{"gemini-pro", "gemini-flash"}));
    EXPECT_EQ(api.requests().back().header("x-goog-api-key"), "gk");

    api.reply_json({{"error", {{"message", "no such route"}}}}, 404);
    EXPECT_EQ(md::llm_list_models(app, "custom", api.url()).error(), "LLM 404 Not Found: no such route");
    api.reply_json({{"models", Json::array()}});
    EXPECT_EQ(md::llm_list_models(app, "custom", api.url()).error(), "response missing 'data' array");
    api.reply(HttpResponse{.status = 200, .body = "nope"});
    EXPECT_TRUE(md::llm_list_models(app, "custom", api.url()).error().starts_with("models parse: "));
  });
}

TEST_F(LlmModels, OllamaTagsFromTheServerRoot) {
  FakeProvider api;
  api.reply_json({{"models", {{{"name", "llama3:8b"}}, {{"model", "x"}}, {{"name", "a:1"}}}}});
  EXPECT_EQ(md::ollama_list_models(api.url("/v1//")), Result<Ids>(Ids{"llama3:8b", "a:1"}));
  EXPECT_EQ(api.requests().back().target, "/api/tags");
  ASSERT_TRUE(md::ollama_list_models(api.url("/v1/v1")));
  EXPECT_EQ(api.requests().back().target, "/v1/api/tags");
  EXPECT_FALSE(api.requests().back().header("authorization"));
  api.reply_json({{"data", Json::array()}});
  EXPECT_EQ(md::ollama_list_models(api.url()).error(), "ollama response missing 'models' array");
  EXPECT_TRUE(md::ollama_list_models("http://127.0.0.1:9").error().starts_with("ollama tags request: "));
}

TEST_F(LlmModels, ConnectionTestReportsTheKey) {
  FakeProvider api;
  api.reply_json({{"choices", {{{"message", {{"role", "assistant"}, {"content", " OK "}}}}}}});
  seed_provider("ollama", api.url("/v1"));
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(llm::keys::llm_set_api_key(app, "ollama", "ignored"));
    EXPECT_EQ(llm::connection::llm_test_connection(app),
              Result<Json>(Json({{"ok", true}, {"error", nullptr}, {"sample", "OK"}})));
    auto body = Json::parse(api.requests().at(0).body);
    EXPECT_EQ(body["messages"][0]["content"], "Reply with the single word OK.");
    EXPECT_EQ(body["messages"][1]["content"], "ping");

    api.reply_json({{"error", {{"message", "bad"}}}}, 401);
    EXPECT_EQ(llm::connection::llm_test_connection(app),
              Result<Json>(Json({{"ok", false},
                                 {"error", "[(provider doesn't need a key)] LLM 401 Unauthorized: bad"},
                                 {"sample", nullptr}})));
  });
  EXPECT_EQ(llm::connection::key_description("anthropic", std::nullopt), "✗ no key stored");
  EXPECT_EQ(llm::connection::key_description("openai", std::string(51, 'k')), "✓ key loaded (51 chars)");
  EXPECT_EQ(llm::connection::key_description("korvale-cloud", std::nullopt), "(provider doesn't need a key)");
}
