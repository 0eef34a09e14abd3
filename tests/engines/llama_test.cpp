#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "engines/llama/highest_logits.hpp"
#include "engines/llama/llama.hpp"
#include "engine_fixtures.hpp"
#include "support/process_threads.hpp"

namespace korvale::engines::llama {
namespace {

using korvale::engines::testing::fixture;
using korvale::engines::testing::llama_vocab;
using korvale::testsupport::process_threads;

std::shared_ptr<Model> load_or_die(const std::string& path, ModelParams params = {}) {
  auto m = Model::load(path, params);
  EXPECT_TRUE(m) << (m ? "" : m.error());
  return m ? *m : nullptr;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The sampler chain local completions use.
SamplerChain completion_chain() {
  SamplerChain chain;
  chain.penalties(64, 1.1f, 0.0f, 0.0f).top_k(40).top_p(0.9f, 1).temperature(0.2f).dist(1234);
  return chain;
}

std::vector<Token> chat_prompt(const Model& model) {
  const std::vector<ChatMessage> messages{{"system", "Be brief."}, {"user", "Hello there"}};
  auto prompt = Model::apply_chat_template(model.chat_template().value_or(""), messages, true);
  EXPECT_TRUE(prompt) << (prompt ? "" : prompt.error());
  auto tokens = model.tokenize(prompt.value_or(""), false, true);
  EXPECT_TRUE(tokens);
  return tokens.value_or(std::vector<Token>{});
}

// Tokenisation must match the reference ids llama.cpp ships with the
// vocabulary file (the same cases as its own tokenizer test).
TEST(Llama, TokenizerMatchesReferenceIds) {
  const std::string base = llama_vocab("ggml-vocab-llama-spm.gguf");
  auto model = load_or_die(base, {.vocab_only = true});
  ASSERT_TRUE(model);
  EXPECT_EQ(model->n_vocab(), 32000);

  const std::string inp = read_file(base + ".inp");
  std::vector<std::string> texts;
  const std::string sep = "\n__ggml_vocab_test__\n";
  for (std::size_t pos = 0; pos < inp.size();) {
    const std::size_t next = inp.find(sep, pos);
    texts.push_back(inp.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) break;
    pos = next + sep.size();
  }
  std::ifstream out(base + ".out");
  std::vector<std::vector<Token>> expected;
  for (std::string line; std::getline(out, line);) {
    std::istringstream ids(line);
    std::vector<Token> v;
    for (Token t; ids >> t;) v.push_back(t);
    expected.push_back(std::move(v));
  }
  ASSERT_EQ(texts.size(), expected.size());
  ASSERT_GT(texts.size(), 10u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto tokens = model->tokenize(texts[i], false, false);
    ASSERT_TRUE(tokens) << texts[i];
    EXPECT_EQ(*tokens, expected[i]) << "text: '" << texts[i] << "'";
  }

  // Round trip through pieces and detokenize.
  auto tokens = model->tokenize("Hello world", true, false);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->front(), model->bos());
  auto text = model->detokenize(*tokens, true, false);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, " Hello world");  // BOS removed; SPM keeps its space prefix
  EXPECT_EQ(model->token_to_piece((*tokens)[1], false).value_or(""), " Hello");
}

TEST(Llama, ChatTemplateIsAppliedToMessages) {
  auto model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  const auto tmpl = model->chat_template();
  ASSERT_TRUE(tmpl);
  const std::vector<ChatMessage> messages{{"system", "S"}, {"user", "U"}};
  auto prompt = Model::apply_chat_template(*tmpl, messages, true);
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_EQ(*prompt, "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
  auto closed = Model::apply_chat_template(*tmpl, messages, false);
  EXPECT_EQ(closed.value_or(""), "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n");

  // A vocabulary-only file has no template; an unknown template is an error.
  auto vocab = load_or_die(llama_vocab("ggml-vocab-llama-spm.gguf"), {.vocab_only = true});
  ASSERT_TRUE(vocab);
  EXPECT_FALSE(vocab->chat_template());
  auto unknown = Model::apply_chat_template("{{ no known markers }}", messages, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unsupported chat template");
}

TEST(Llama, GeneratesDeterministicTokensUpToTheLimit) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  const auto prompt = chat_prompt(*model);
  ASSERT_GT(prompt.size(), 5u);

  std::vector<Generation> runs;
  for (int run = 0; run < 2; ++run) {
    auto ctx = Context::create(model, {.n_ctx = 256, .n_batch = 8, .n_threads = 1});
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->n_ctx(), 256u);
    auto chain = completion_chain();
    // A prompt longer than one batch is decoded in chunks.
    auto gen = generate(*ctx, chain, prompt, {.max_tokens = 6});
    ASSERT_TRUE(gen) << gen.error();
    runs.push_back(std::move(*gen));
  }
  EXPECT_EQ(runs[0].stop, StopReason::max_tokens);
  EXPECT_EQ(runs[0].tokens.size(), 6u);
  EXPECT_EQ(runs[0].n_prompt, static_cast<std::int32_t>(prompt.size()));
  EXPECT_FALSE(runs[0].text.empty());
  // Same seed, same prompt: the same answer.
  EXPECT_EQ(runs[0].tokens, runs[1].tokens);
  EXPECT_EQ(runs[0].text, runs[1].text);
}

// Each context keeps its own compute threads for its whole life (n_threads - 1
// workers beside the caller), ends them when it goes, and two contexts
// alive at once decode side by side to the same answer as one alone.
TEST(Llama, ContextsOwnTheirComputeThreads) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  const auto prompt = chat_prompt(*model);
  const std::size_t before = process_threads();
  std::vector<Token> alone;
  {
    auto ctx = Context::create(model, {.n_ctx = 128, .n_threads = 3});
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(process_threads(), before + 2);
    auto chain = completion_chain();
    auto gen = generate(*ctx, chain, prompt, {.max_tokens = 4});
    ASSERT_TRUE(gen) << gen.error();
    EXPECT_EQ(process_threads(), before + 2);  // the same workers, not new ones per decode
    alone = gen->tokens;
  }
  // Joined workers leave the process's thread list a moment after the join.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_threads() != before && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(process_threads(), before);

  auto a = Context::create(model, {.n_ctx = 128, .n_threads = 3});
  auto b = Context::create(model, {.n_ctx = 128});  // the library's default count
  ASSERT_TRUE(a && b);
  for (Context* ctx : {&*a, &*b, &*a}) {
    auto chain = completion_chain();
    auto gen = generate(*ctx, chain, prompt, {.max_tokens = 4});
    ASSERT_TRUE(gen) << gen.error();
    EXPECT_EQ(gen->tokens, alone);
  }
}

// CPU time (clock ticks) the process's other threads have used so far.
long other_threads_ticks() {
  const std::string self = std::to_string(::gettid());
  long ticks = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks;
}

// Between generations a context's workers sleep: left spinning for the next
// graph, two of them would use most of the 300 ms watched here.
TEST(Llama, AGenerationLeavesItsComputeThreadsAsleep) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  auto ctx = Context::create(model, {.n_ctx = 128, .n_threads = 3});
  ASSERT_TRUE(ctx) << ctx.error();
  const auto prompt = chat_prompt(*model);
  std::vector<Token> first;
  for (int round = 0; round < 2; ++round) {
    auto chain = completion_chain();
    auto gen = generate(*ctx, chain, prompt, {.max_tokens = 4});
    ASSERT_TRUE(gen) << gen.error();
    if (round == 0) first = gen->tokens;
    EXPECT_EQ(gen->tokens, first);  // the sleeping workers wake for the next one
    const long before = other_threads_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(other_threads_ticks() - before, 8) << "round " << round;
  }
}

// A chain opening with top-k, alone or after penalties that only lower logits,
// samples from the few highest logits rather than the whole vocabulary; the
// picks must be the same. A leading temperature of 1 changes no logit but
// makes the chain take every token, so each pair differs only in that.
TEST(Llama, SamplingFromTheLikelyCandidatesPicksWhatTheWholeVocabularyPicks) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  const auto prompt = chat_prompt(*model);
  // The tiny model's logits favour the last token by far; strong penalties
  // and hot temperatures make the other runs wander over many candidates.
  struct Case {
    const char* name;
    void (*build)(SamplerChain&);
    bool wanders;
  };
  const Case cases[] = {
      {"the local completion chain",
       [](SamplerChain& c) { c.penalties(64, 1.1f, 0.0f, 0.0f).top_k(40).top_p(0.9f, 1).temperature(0.2f).dist(1234); },
       false},
      {"strong penalties, a hot wide pick",
       [](SamplerChain& c) { c.penalties(16, 40.0f, 0.3f, 0.5f).top_k(40).top_p(0.97f, 1).temperature(8.0f).dist(7); },
       true},
      {"top-k alone", [](SamplerChain& c) { c.top_k(6).temperature(100.0f).dist(99); }, true},
      {"penalties and a greedy pick", [](SamplerChain& c) { c.penalties(8, 40.0f, 0.0f, 0.0f).top_k(2).greedy(); }, true},
  };
  for (const auto& tc : cases) {
    std::vector<Token> runs[2];
    for (int whole = 0; whole < 2; ++whole) {
      auto ctx = Context::create(model, {.n_ctx = 256, .n_threads = 1});
      ASSERT_TRUE(ctx) << ctx.error();
      SamplerChain chain;
      if (whole) chain.temperature(1.0f);
      tc.build(chain);
      auto gen = generate(*ctx, chain, prompt, {.max_tokens = 160});
      ASSERT_TRUE(gen) << tc.name << ": " << gen.error();
      runs[whole] = gen->tokens;
    }
    EXPECT_EQ(runs[0].size(), 160u) << tc.name;
    EXPECT_EQ(runs[0], runs[1]) << tc.name;
    if (tc.wanders) {
      EXPECT_GT(std::set<Token>(runs[0].begin(), runs[0].end()).size(), 8u) << tc.name;
    }
  }
}

// The candidate search against ranking every token: the same tokens, whatever
// the vocabulary's size, ties at the cut, NaN logits and where the highest lie.
TEST(Llama, TheCandidateSearchFindsWhatRankingEveryTokenFinds) {
  struct Entry {
    std::int32_t id;
    float logit;
    float p;
  };
  const auto ranked = [](const std::vector<float>& logits, std::size_t reach) {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < logits.size(); ++i) {
      if (!std::isnan(logits[i])) ids.push_back(static_cast<std::int32_t>(i));
    }
    std::stable_sort(ids.begin(), ids.end(), [&](std::int32_t a, std::int32_t b) { return logits[a] > logits[b]; });
    ids.resize(std::min(reach, ids.size()));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  const auto noise = [&](std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<float> logits;
    std::size_t reach;
  };
  std::vector<Case> cases;
  cases.push_back({"a chat model's vocabulary", noise(32000), 104});
  cases.push_back({"the highest past the last whole block", noise(32003), 40});
  cases.back().logits[32001] = 100.0f;
  cases.back().logits[32002] = 99.0f;
  cases.push_back({"ties at the cut keep the lower ids", std::vector<float>(5000, 1.0f), 50});
  for (std::size_t i = 0; i < 31; ++i) cases.back().logits[i * 97 + 5] = 2.0f;
  cases.push_back({"NaN logits are never taken", noise(4096), 64});
  for (std::size_t i = 0; i < 4096; i += 3) cases.back().logits[i] = std::nanf("");
  for (std::size_t i = 0; i < 64; ++i) cases.back().logits[i] = std::nanf("");
  cases.push_back({"rising logits", noise(4096), 104});
  std::sort(cases.back().logits.begin(), cases.back().logits.end());
  cases.push_back({"narrower blocks for a wide reach", noise(600), 100});
  cases.push_back({"too few tokens for blocks", noise(300), 100});
  cases.push_back({"a reach of one", noise(1000), 1});
  HighestLogits<Entry> search;  // one search for all, as a chain keeps it
  for (const auto& tc : cases) {
    std::vector<Entry> out;
    search.find(tc.logits, tc.reach, out);
    std::vector<std::int32_t> ids;
    for (const auto& e : out) {
      ids.push_back(e.id);
      EXPECT_EQ(e.logit, tc.logits[static_cast<std::size_t>(e.id)]) << tc.name;
    }
    EXPECT_EQ(ids, ranked(tc.logits, tc.reach)) << tc.name;
  }
}

TEST(Llama, StopsAtEndOfGeneration) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama-eos.gguf"));
  ASSERT_TRUE(model);
  auto ctx = Context::create(model, {.n_ctx = 128, .n_threads = 1});
  ASSERT_TRUE(ctx) << ctx.error();
  SamplerChain chain;
  chain.greedy();
  auto gen = generate(*ctx, chain, chat_prompt(*model), {.max_tokens = 20});
  ASSERT_TRUE(gen) << gen.error();
  EXPECT_EQ(gen->stop, StopReason::eog);
  EXPECT_TRUE(gen->tokens.empty());
  EXPECT_EQ(gen->text, "");
}

TEST(Llama, PrimitivesDecodeAndSampleStepByStep) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  auto ctx = Context::create(model, {.n_ctx = 64, .n_threads = 1});
  ASSERT_TRUE(ctx) << ctx.error();
  auto prompt = model->tokenize("Hello", true, false);
  ASSERT_TRUE(prompt);

  Batch batch(4, 1);
  for (std::size_t i = 0; i < prompt->size(); ++i) {
    ASSERT_TRUE(batch.add((*prompt)[i], static_cast<std::int32_t>(i), 0, i + 1 == prompt->size()));
  }
  ASSERT_TRUE(ctx->decode(batch));
  SamplerChain chain;
  chain.top_k(1).greedy();
  auto token = chain.sample(*ctx, batch.size() - 1);
  ASSERT_TRUE(token) << token.error();
  EXPECT_GE(*token, 0);
  EXPECT_LT(*token, model->n_vocab());
  // Greedy with top-k 1 is the argmax: sampling the same logits again agrees.
  EXPECT_EQ(chain.sample(*ctx, batch.size() - 1).value_or(-1), *token);

  // Misuse is refused instead of aborting the process.
  Batch tiny(1, 1);
  ASSERT_TRUE(tiny.add(1, 0, 0, true));
  auto full = tiny.add(2, 1, 0, true);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "batch is full (1 tokens)");
  SamplerChain no_pick;
  no_pick.top_k(5);
  auto unpicked = no_pick.sample(*ctx, batch.size() - 1);
  ASSERT_FALSE(unpicked);
  EXPECT_EQ(unpicked.error(), "sampler chain has no final pick (dist or greedy)");
  EXPECT_FALSE(chain.sample(*ctx, 1000));  // no logits there
  EXPECT_EQ(model->token_to_piece(-1, false).error(), "invalid token -1");
  EXPECT_EQ(model->token_to_piece(model->n_vocab(), false).error(), "invalid token 32000");
  Batch empty(1, 1);
  EXPECT_FALSE(ctx->decode(empty));
}

TEST(Llama, GenerateRefusesPromptsWithoutRoom) {
  std::shared_ptr<const Model> model = load_or_die(fixture("tiny-llama.gguf"));
  ASSERT_TRUE(model);
  auto ctx = Context::create(model, {.n_ctx = 64, .n_threads = 1});
  ASSERT_TRUE(ctx);
  const std::uint32_t n_ctx = ctx->n_ctx();  // the library may round it up
  ASSERT_GE(n_ctx, 64u);
  const std::vector<Token> long_prompt(n_ctx, 100);
  auto chain = completion_chain();
  auto gen = generate(*ctx, chain, long_prompt);
  ASSERT_FALSE(gen);
  EXPECT_EQ(gen.error(), "prompt (" + std::to_string(n_ctx) + " tok) leaves no room in ctx (" + std::to_string(n_ctx) + ")");
  // One token of room is enough for one new token.
  const std::vector<Token> fits(n_ctx - 1, 100);
  auto one = generate(*ctx, chain, fits, {.max_tokens = 5});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->tokens.size(), 1u);
  auto empty = generate(*ctx, chain, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty prompt");
}

TEST(Llama, LoadFailuresAreErrors) {
  const std::string garbage = ::testing::TempDir() + "/korvale-garbage.gguf";
  std::ofstream(garbage) << "GGUF but not really";
  for (const std::string& path : {fixture("missing.gguf"), garbage, fixture("tiny-whisper.bin")}) {
    auto m = Model::load(path);
    ASSERT_FALSE(m) << path;
    EXPECT_FALSE(m.error().empty());
  }
}

TEST(Llama, Utf8DecoderJoinsSplitCharacters) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expect;
  };
  const std::vector<Case> cases{
      {{"plain ", "text"}, "plain text"},
      {{"caf\xC3", "\xA9!"}, "caf\xC3\xA9!"},                                // é split in two
      {{"\xF0\x9F", "\xA6", "\x99"}, "\xF0\x9F\xA6\x99"},                    // 🦙 split in three
      {{"a\xFF" "b"}, "a\xEF\xBF\xBD" "b"},                                  // invalid byte
      {{"\xE2\x82"}, "\xEF\xBF\xBD"},                                        // unfinished at the end
      {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // surrogate: not UTF-8
      {{"\xC3", "x"}, "\xEF\xBF\xBDx"},                                      // broken continuation
  };
  for (const auto& c : cases) {
    Utf8Decoder d;
    std::string out;
    for (const auto& p : c.pieces) out += d.push(p);
    out += d.finish();
    EXPECT_EQ(out, c.expect);
  }
}

}  // namespace
}  // namespace korvale::engines::llama
