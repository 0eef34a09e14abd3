// Routing of transforms and translations between the backend, the local
// model and the cloud providers, with the fallbacks and their events.
#include <gtest/gtest.h>

#include "llm/llm_fixture.hpp"
#include "modules/llm/connection.hpp"
#include "modules/llm/transform.hpp"
#include "modules/llm/local_llm/inference.hpp"
#include "support/fake_backend.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace tf = korvale::llm::transform;
using settings::types::LlmConfig;

namespace {

class Routing : public LlmFixture {
 protected:
  // The local model stand-in: answers "local: {text}" or fails with `local_error`.
  void fake_local(const fw::AppHandle& app) {
    fw::edit_services<tf::Services>(app, [this](tf::Services& s) {
      s.complete_local = [this](const fw::AppHandle&, std::string_view system,
                                std::string_view user) -> Result<std::string> {
        std::lock_guard lock(mu);
        local_calls.push_back({std::string(system), std::string(user)});
        if (fail_call && local_calls.size() == *fail_call) return fail("chunk failed");
        if (local_error) return fail(*local_error);
        return "local: " + std::string(user);
      };
    });
  }
  void backend_answers(Json data) {
    backend.on("cloud.llm", [this, data](const TrpcCall& c) {
      if (!backend.authorized(c)) return FakeBackend::unauthorized();
      return FakeBackend::data(data);
    });
  }
  std::vector<std::pair<std::string, std::string>> local() {
    std::lock_guard lock(mu);
    return local_calls;
  }

  AccountBackend backend;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> local_calls;
  std::optional<std::string> local_error;
  std::optional<std::size_t> fail_call;
};

const std::string kNotInstalled(local_llm::inference::kNotInstalled);

}  // namespace

TEST_F(Routing, CloudProviderInLocalModeGoesLocal) {
  seed_provider("korvale-cloud", "", "local");
  backend_answers({{"result", "from backend"}});
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    backend.sign_in(app);
    EXPECT_EQ(tf::llm_apply_transform(app, "raw words", "polish"), Result<std::string>("local: raw words"));
    EXPECT_TRUE(backend.calls("cloud.llm").empty());
    EXPECT_TRUE(fallbacks().empty());
    // The connection test takes the same route.
    auto probe = llm::connection::llm_test_connection(app);
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, Json({{"ok", true}, {"error", nullptr}, {"sample", "local: ping"}}));
    EXPECT_EQ(local().back().first, "Reply with the single word OK.");
  });
}

TEST_F(Routing, MissingLocalModelFallsBackToTheBackend) {
  seed_provider("local");
  backend_answers({{"result", "  backend text "}});
  local_error = kNotInstalled;
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    backend.sign_in(app);
    EXPECT_EQ(tf::llm_apply_transform(app, "raw", "polish"), Result<std::string>("  backend text "));
    EXPECT_EQ(fallbacks(), std::vector<Json>{Json("local_unavailable")});
    auto calls = backend.calls("cloud.llm");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].raw.body.substr(0, 9), R"({"text":")");
    EXPECT_EQ(calls[0].input.size(), 3u);  // no target language for a transform
    EXPECT_EQ(calls[0].input["kind"], "transform");
    EXPECT_EQ(calls[0].input["text"], "raw");

    // Signed out: the event still goes, the answer is the local error.
    clear_events();
    auth::clear_session(app);
    EXPECT_EQ(tf::llm_apply_transform(app, "raw", "polish"), Result<std::string>(fail(kNotInstalled)));
    EXPECT_EQ(fallbacks(), std::vector<Json>{Json("local_unavailable")});
    EXPECT_EQ(backend.calls("cloud.llm").size(), 1u);
  });
}

TEST_F(Routing, BackendRouteFallsBackOnlyWhenUnavailable) {
  seed_provider("korvale-cloud", "", "cloud");
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    const LlmConfig cloud{"korvale-cloud", "", ""};
    // Signed out: the sign-in text, no event, no local attempt.
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt).error(),
              "Sign in to use cloud features. Open Settings → Account.");
    EXPECT_TRUE(fallbacks().empty());
    EXPECT_TRUE(local().empty());

    backend.sign_in(app);
    // Known offline: nothing sent, the local model answers.
    net_state::set_online(false);
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt), Result<std::string>("local: t"));
    EXPECT_EQ(fallbacks(), std::vector<Json>{Json("known_offline")});
    EXPECT_TRUE(backend.calls("cloud.llm").empty());
    net_state::IS_ONLINE.store(true);

    // The backend's own reason, and the default reason when it gives none.
    clear_events();
    backend_answers({{"result", nullptr}, {"reason", "quota_exhausted"}});
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "", "", std::nullopt), Result<std::string>("local: "));
    backend_answers(Json::object());
    EXPECT_TRUE(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt));
    EXPECT_EQ(fallbacks(), (std::vector<Json>{Json("quota_exhausted"), Json("no_result")}));
    // The blank texts went to the backend unchanged.
    EXPECT_EQ(backend.calls("cloud.llm")[0].input["system_prompt"], "");

    // An error answer fails without a fallback.
    clear_events();
    backend.on("cloud.llm", [](const TrpcCall&) { return FakeBackend::error("model overloaded", "INTERNAL", 500); });
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt).error(), "model overloaded");
    EXPECT_TRUE(fallbacks().empty());
  });
}

TEST_F(Routing, UnreachableBackendIsNetworkUnavailableThenKnownOffline) {
  seed_provider("korvale-cloud", "", "cloud");
  backend.on("cloud.llm", [](const TrpcCall&) { return HttpResponse{.drop = true}; });
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    backend.sign_in(app);
    const LlmConfig cloud{"korvale-cloud", "", ""};
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt), Result<std::string>("local: t"));
    EXPECT_EQ(tf::apply_transform_dispatch(app, cloud, "sys", "t", std::nullopt), Result<std::string>("local: t"));
    EXPECT_EQ(fallbacks(), (std::vector<Json>{Json("network_unavailable"), Json("known_offline")}));
    EXPECT_EQ(backend.calls("cloud.llm").size(), 1u);
  });
}

TEST_F(Routing, BlankInputsOnTheLocalAndProviderRoutes) {
  FakeProvider api;
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    for (const LlmConfig& cfg : {LlmConfig{"local", "", ""}, LlmConfig{"ollama", api.url("/v1"), "m"}}) {
      EXPECT_EQ(tf::apply_transform_dispatch(app, cfg, "sys", " \n\t", std::nullopt), Result<std::string>(""));
      EXPECT_EQ(tf::apply_transform_dispatch(app, cfg, "  ", "text", std::nullopt).error(),
                "transform system prompt is empty");
      EXPECT_EQ(tf::translate_dispatch(app, cfg, "auto", "de", "   ", std::nullopt), Result<std::string>(""));
    }
    EXPECT_TRUE(local().empty());
    EXPECT_TRUE(api.requests().empty());
    EXPECT_TRUE(events().empty());
  });
}

TEST_F(Routing, ProviderRouteFromTheSettings) {
  FakeProvider api;
  api.reply_json({{"choices", {{{"message", {{"role", "assistant"}, {"content", "Hallo"}}}}}}});
  seed_provider("ollama", api.url("/v1/"), "local", "llama3");
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(tf::llm_translate(app, "Hello", "en", "de"), Result<std::string>("Hallo"));
    auto req = api.requests().at(0);
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_FALSE(req.header("authorization"));
    auto body = Json::parse(req.body);
    EXPECT_EQ(body["model"], "llama3");
    EXPECT_EQ(body["messages"][0]["content"], tf::translation_prompt("en", "de"));
    EXPECT_EQ(tf::llm_apply_transform(app, "x", "nope").error(), "unknown transform preset: nope");
  });
}

TEST_F(Routing, LocalTranslationGoesOutInChunksInOrder) {
  seed_provider("local");
  // Two paragraphs of 1400 characters: two chunks, the blank line kept.
  const std::string p1 = std::string(1399, 'a') + ".";
  const std::string p2 = std::string(1399, 'b') + ".";
  run_on_worker([&](const fw::AppHandle& app) {
    fake_local(app);
    auto out = tf::llm_translate(app, "  " + p1 + "\n\n" + p2 + " \t", "auto", "de");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "local: " + p1 + "\n\nlocal: " + p2);
    auto calls = local();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, p1);
    EXPECT_EQ(calls[1].second, p2);
    EXPECT_EQ(calls[0].first, tf::translation_prompt("auto", "de"));

    // A failing second chunk fails the whole translation; the third is never sent.
    local_calls.clear();
    fail_call = 2;
    auto failed = tf::llm_translate(app, p1 + "\n\n" + p2 + "\n\n" + p1, "en", "de");
    EXPECT_EQ(failed.error(), "chunk failed");
    EXPECT_EQ(local().size(), 2u);

    // 1500 characters go out whole, 1501 are chunked.
    fail_call.reset();
    local_calls.clear();
    ASSERT_TRUE(tf::llm_translate(app, std::string(1500, 'c'), "en", "de"));
    ASSERT_TRUE(tf::llm_translate(app, std::string(1501, 'c'), "en", "de"));
    EXPECT_EQ(local().size(), 3u);
  });
}

TEST(TransformTexts, TranslationPromptAndRefusals) {
  EXPECT_EQ(tf::translation_prompt("de", "en"),
            "You are a translation engine. Translate the user's text from German into English. Output ONLY the "
            "translated text in English. Do not add commentary, explanations, or quotes. Preserve technical terms, "
            "file paths, function names, and code identifiers verbatim.");
  EXPECT_NE(tf::translation_prompt("", "xx").find("from the source language (auto-detected from the text) into xx. "
                                                  "Output ONLY the translated text in xx."),
            std::string::npos);
  EXPECT_NE(tf::translation_prompt("Auto", "en").find("from Auto into English"), std::string::npos);
  struct Case {
    const char* reply;
    bool refusal;
  };
  const Case cases[] = {
      {"I'm sorry, but I can't help with that request.", true},
      {"  As an AI, I cannot assist with this.", true},
      {"I'm sorry", false},
      {"Sorry, the meeting is at 5.", false},
      {"Here is the translation: I cannot translate", false},
      {"I can\u2019t translate this", false},
      {"I CANNOT TRANSLATE this", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tf::looks_like_refusal(c.reply), c.refusal) << c.reply;
}
