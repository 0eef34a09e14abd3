// One chat completion in each provider dialect, against a loopback fake.
#include <gtest/gtest.h>

#include "llm/llm_fixture.hpp"
#include "modules/llm/providers.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace pv = korvale::llm::providers;
using settings::types::LlmConfig;

namespace {

Json openai_reply(const std::string& content) {
  return {{"id", "x"}, {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
}

}  // namespace

TEST(Providers, OpenAiCompatibleRequestAndReply) {
  FakeProvider api;
  api.reply_json(openai_reply("  \n polished text \t"));
  LlmConfig cfg{"openai", api.url("/v1///"), "gpt-x"};
  auto r = pv::complete_dispatch(cfg, "", "hello \"there\"", std::string("sk-1"), 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "polished text");
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-x","messages":[{"role":"system","content":""},{"role":"user","content":"hello \"there\""}],"temperature":0.1,"stream":false})");

  // Without a key (or with an empty one) no authorization header is sent; a
  // provider id differing only in case from "anthropic" stays OpenAI-compatible.
  for (auto key : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ASSERT_TRUE(pv::complete_dispatch({"Anthropic", api.url("/v1"), "m"}, "s", "u", key, 30));
    EXPECT_FALSE(api.requests().back().header("authorization"));
    EXPECT_EQ(api.requests().back().target, "/v1/chat/completions");
  }
}

TEST(Providers, AnthropicRequestAndJoinedTextBlocks) {
  FakeProvider api;
  api.reply_json({{"content",
                   {{{"type", "text"}, {"text", ""}},
                    {{"type", "text"}, {"text", " first"}},
                    {{"type", "tool_use"}, {"text", "skipped"}},
                    {{"type", "text"}, {"text", "second "}}}}});
  LlmConfig cfg{"anthropic", api.url("/v1/"), "claude-x"};
  auto r = pv::complete_dispatch(cfg, "sys", "user text", std::string("ak"), 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "first\nsecond");
  auto req = api.requests().at(0);
  EXPECT_EQ(req.target, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "ak");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(req.header("authorization"));
  EXPECT_EQ(req.body,
            R"({"max_tokens":1024,"messages":[{"content":"user text","role":"user"}],"model":"claude-x","system":"sys"})");
}

TEST(Providers, GeminiRequestAndJoinedParts) {
  FakeProvider api;
  api.reply_json({{"candidates", {{{"content", {{"parts", {{{"text", "a"}}, {{"inline", 1}}, {{"text", "b"}}}}}}}}}});
  LlmConfig cfg{"gemini", api.url("/v1beta"), "gemini-pro"};
  auto r = pv::complete_dispatch(cfg, "", "user", std::string("gk"), 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "a\nb");
  auto req = api.requests().at(0);
  EXPECT_EQ(req.target, "/v1beta/models/gemini-pro:generateContent");
  EXPECT_EQ(req.header("x-goog-api-key"), "gk");
  EXPECT_EQ(req.body,
            R"({"contents":[{"parts":[{"text":"\n\nuser"}],"role":"user"}],"generationConfig":{"temperature":0.1}})");
}

TEST(Providers, ReplyShapesAndErrorRendering) {
  FakeProvider api;
  struct Case {
    const char* provider;
    HttpResponse reply;
    std::string expected;  // the error text ("" when the call succeeds)
  };
  auto json = [](const Json& body, int status = 200) {
    return HttpResponse{.status = status, .body = body.dump()};
  };
  const std::string long_body = std::string(150, 'x') + "\xC3\xA9" + std::string(100, 'y');
  const Case cases[] = {
      {"openai", json({{"choices", Json::array()}}), "LLM returned no choices"},
      {"openai", json({{"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}}}}}}}),
       "LLM parse response: "},
      {"openai", HttpResponse{.status = 200, .body = ""}, "LLM parse response: "},
      {"anthropic", json({{"content", "text"}}), "Anthropic response missing content array"},
      {"anthropic", json({{"content", {{{"type", "text"}, {"text", ""}}}}}), "Anthropic returned no text blocks"},
      {"gemini", json({{"candidates", Json::array()}}), "Gemini response missing candidates[0].content.parts"},
      {"gemini", json({{"candidates", {{{"content", {{"parts", Json::array()}}}}}}}), "Gemini returned no text parts"},
      {"openai", json({{"error", {{"message", "bad key"}}}}, 401), "LLM 401 Unauthorized: bad key"},
      {"anthropic", json({{"message", "slow down"}}, 429), "LLM 429 Too Many Requests: slow down"},
      {"openai", json({{"error", "invalid_grant"}, {"error_description", "expired"}}, 400), "LLM 400 Bad Request: expired"},
      {"openai", json({{"error", "plain string"}}, 500),
       R"(LLM 500 Internal Server Error: {"error":"plain string"})"},
      {"gemini", HttpResponse{.status = 404, .body = long_body},
       "LLM 404 Not Found: " + std::string(150, 'x') + "\xC3\xA9" + std::string(49, 'y')},
      {"openai", HttpResponse{.status = 599, .body = "a\xFF"}, "LLM 599 <unknown status code>: a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    api.reply(c.reply);
    auto r = pv::complete_dispatch({c.provider, api.url(), "m"}, "s", "u", std::string("k"), 30);
    ASSERT_FALSE(r) << c.expected;
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    else
      EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(Providers, KeyRulesSendNothingWhenTheyRefuse) {
  FakeProvider api;
  api.reply_json(openai_reply("ok"));
  EXPECT_EQ(pv::complete_dispatch({"anthropic", api.url(), "m"}, "s", "u", std::nullopt, 30).error(),
            "Anthropic requires an API key");
  EXPECT_EQ(pv::complete_dispatch({"gemini", api.url(), "m"}, "s", "u", std::string(""), 30).error(),
            "Gemini requires an API key");
  // A key never goes over plain http to a host that is not loopback.
  auto refused = pv::complete_dispatch({"openai", "http://192.0.2.1/v1", "m"}, "s", "u", std::string("sk"), 30);
  EXPECT_EQ(refused.error(), "refusing to send an API key over plain http: http://192.0.2.1/v1");
  EXPECT_TRUE(api.requests().empty());
  // Loopback plain http is allowed, with or without a key.
  ASSERT_TRUE(pv::complete_dispatch({"custom", api.url("/v1"), "m"}, "s", "u", std::string("sk"), 30));
  EXPECT_EQ(api.requests().size(), 1u);
  for (std::string host : {"localhost", "[::1]"}) {
    EXPECT_TRUE(pv::check_key_transport("http://" + host + ":1/v1")) << host;
  }
  EXPECT_TRUE(pv::check_key_transport("https://192.0.2.1/v1"));
  EXPECT_FALSE(pv::check_key_transport("HTTP://example.com"));
}

TEST(Providers, TransportFailuresNameTheirStage) {
  FakeProvider api;
  // No head before the time-out: the request-failed text.
  api.reply(HttpResponse{.status = 200, .body = "{}", .delay_head = std::chrono::milliseconds(3000)});
  auto r = pv::complete_dispatch({"openai", api.url(), "m"}, "s", "u", std::nullopt, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("LLM request failed: ")) << r.error();
  // Head arrived, body cut short: the read-body text.
  api.reply(HttpResponse{.status = 200, .body = std::string(100, 'x'), .cut_after = 10});
  r = pv::complete_dispatch({"anthropic", api.url(), "m"}, "s", "u", std::string("k"), 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Anthropic read body: ")) << r.error();
  // An address that is no URL fails before anything is sent.
  r = pv::complete_dispatch({"gemini", "not a url", "m"}, "s", "u", std::string("k"), 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Gemini request failed: ")) << r.error();
}
