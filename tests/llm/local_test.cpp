// The local route on tiny generated GGUF models, in process.
#include <gtest/gtest.h>

#include "llm/llm_fixture.hpp"
#include "modules/llm/transform.hpp"
#include "modules/llm/local_llm/inference.hpp"
#include "util/text.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace inf = korvale::local_llm::inference;

namespace {

class LocalModel : public LlmFixture {
 protected:
  void SetUp() override {
    LlmFixture::SetUp();
    if (!have_fixtures()) GTEST_SKIP() << "engines not built";
    inf::set_threads(1);  // a tiny model gains nothing from more, and busy machines lose a lot
    seed_catalog(Json::array({llm_entry("ok", "ok.gguf"), llm_entry("eos", "eos.gguf"),
                              llm_entry("random", "random.gguf"), llm_entry("bare", "bare.gguf"),
                              llm_entry("absent", "absent.gguf")}));
    install_model("tiny-llama-ok.gguf", "ok.gguf");
    install_model("tiny-llama-eos.gguf", "eos.gguf");
    install_model("tiny-llama.gguf", "random.gguf");
    install_model("tiny-llama-notemplate.gguf", "bare.gguf");
  }
  void TearDown() override {
    inf::set_threads(0);
    LlmFixture::TearDown();
  }
  void use(const std::string& id, const std::string& provider = "local") {
    seed_settings({{"mode", "local"}, {"local_llm_model", id}, {"llm", {{"provider", provider}}}});
  }
  static local_llm::download::LocalLlmState& state(const fw::AppHandle& app) {
    return app.state<local_llm::download::LocalLlmState>()->get();
  }
  static std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "word ";
    return out;
  }
};

}  // namespace

TEST_F(LocalModel, TransformAndTranslationAnswerEndToEnd) {
  use("ok");
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(llm::transform::llm_apply_transform(app, "make this nicer please", "polish"), Result<std::string>("OK"));
    EXPECT_EQ(state(app).resident_model(), std::optional<std::string>("ok"));
    // 3000 characters in two paragraphs: two requests, the blank line kept;
    // each prompt is longer than one 512-token batch.
    std::string para = words(280);  // 1399 characters
    para.pop_back();
    EXPECT_EQ(llm::transform::llm_translate(app, para + "\n\n" + para, "en", "de"), Result<std::string>("OK\n\nOK"));
    EXPECT_TRUE(fallbacks().empty());
  });
}

TEST_F(LocalModel, LoadsOnceReusesAndSwitches) {
  use("ok");
  run_on_worker([&](const fw::AppHandle& app) {
    const Json ok_event = {{"runtime", "llm"}, {"model", "ok"}};
    ASSERT_EQ(inf::complete_local(app, "s", "u"), Result<std::string>("OK"));
    ASSERT_EQ(inf::complete_local(app, "s", "again"), Result<std::string>("OK"));
    auto loads = events("model://load-");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].name, "model://load-start");
    EXPECT_EQ(loads[1].name, "model://load-done");
    EXPECT_EQ(loads[0].payload, ok_event);
    EXPECT_EQ(loads[1].payload, ok_event);
    EXPECT_TRUE(state(app).idle().has_value());

    // Another model in the settings is loaded anew and replaces the first.
    clear_events();
    use("eos");
    ASSERT_EQ(inf::complete_local(app, "s", "u"), Result<std::string>(""));
    EXPECT_EQ(events("model://load-").size(), 2u);
    EXPECT_EQ(state(app).resident_model(), std::optional<std::string>("eos"));

    // A model that is not downloaded sends no load event.
    clear_events();
    use("absent");
    EXPECT_EQ(inf::complete_local(app, "s", "u").error(), inf::kNotInstalled);
    EXPECT_TRUE(events("model://load-").empty());
  });
}

TEST_F(LocalModel, GenerationEndsWithinItsBudget) {
  use("random");  // a random model rarely stops by itself: the token cap ends it
  run_on_worker([&](const fw::AppHandle& app) {
    auto out = inf::complete_local(app, "Be brief.", "Hello there");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, std::string(util::trim_white_space(*out)));
  });
}

TEST_F(LocalModel, PromptLengthLimits) {
  use("eos");
  run_on_worker([&](const fw::AppHandle& app) {
    // 600 prompt tokens: decoded in slices, then the model stops at once.
    EXPECT_EQ(inf::complete_local(app, "s", words(600)), Result<std::string>(""));
    auto long_prompt = inf::complete_local(app, "s", words(4100));
    ASSERT_FALSE(long_prompt);
    EXPECT_TRUE(long_prompt.error().starts_with("prompt (")) << long_prompt.error();
    EXPECT_TRUE(long_prompt.error().ends_with(" tok) leaves no room in ctx (4096); shorten input"))
        << long_prompt.error();
  });
}

TEST_F(LocalModel, ModelFailures) {
  run_on_worker([&](const fw::AppHandle& app) {
    use("bare");
    auto bare = inf::complete_local(app, "s", "u");
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().starts_with("chat template (model needs one baked in): ")) << bare.error();

    use("absent");
    EXPECT_EQ(inf::complete_local(app, "s", "u").error(), inf::kNotInstalled);
    // Through a transform the local route announces its fallback.
    EXPECT_EQ(llm::transform::llm_apply_transform(app, "text", "polish").error(), inf::kNotInstalled);
    EXPECT_EQ(fallbacks(), std::vector<Json>{Json("local_unavailable")});

    // An id the catalogue lacks, with no default entry either.
    use("nowhere");
    EXPECT_EQ(inf::complete_local(app, "s", "u").error(),
              "unknown local model id 'nowhere' and default 'granite-4.1-3b' missing too");
    // The model that failed to generate stays loaded.
    EXPECT_EQ(state(app).resident_model(), std::optional<std::string>("bare"));
  });
}

TEST_F(LocalModel, ReasoningAnswersLoseTheirThinking) {
  EXPECT_EQ(inf::strip_think("<think>hmm</think>\n\nreply"), "\n\nreply");
  EXPECT_EQ(inf::strip_think("a</think>b</think>c"), "c");
  EXPECT_EQ(inf::strip_think("plain"), "plain");
}
