// Local generation through our llama.cpp facade beside llama.cpp's own decode
// loop (llama.h called directly, built from the same pinned sources and
// archives, with one thread pool attached to its context as its command-line
// tools do), on the same random-weight model of a small chat model's size, the
// same prompt, sampler chain, seed, context (4096) and the library's default
// thread count. Each puts its pool's threads to sleep when its run ends, so
// neither runs beside the other's spinning workers. The two run in
// alternating pairs; the medians and the median of the pair ratios (ours /
// llama.cpp in tokens/s, target at least 0.95) are printed at the end, with
// the same loop run without a thread pool for scale.
// Run: build/bin/bench_llama_generate [pairs [threads [new tokens [model.gguf]]]]
// (threads 0 = the library's default; fewer suit a busy machine, where
// spinning compute threads wait for each other).
#include <ggml-cpu.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/llama/llama.hpp"

namespace {

namespace kl = korvale::engines::llama;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kContext = 4096;
int g_threads = 0;
int g_new_tokens = 128;

const char* kPromptText =
    "<|im_start|>system\nRewrite the text the user gives you in plain, friendly English.<|im_end|>\n"
    "<|im_start|>user\nThe quarterly figures indicate that the throughput of the ingestion pipeline has "
    "regressed by roughly fourteen percent since the migration, and we would like to understand why before "
    "the next release goes out to customers.<|im_end|>\n<|im_start|>assistant\n";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Run {
  int tokens = 0;
  double seconds = 0;
  double per_second() const { return seconds > 0 ? tokens / seconds : 0; }
};

// --- llama.cpp's own loop ------------------------------------------------------

struct Bare {
  bool with_pool = true;
  llama_model* model = nullptr;
  llama_context* ctx = nullptr;
  ggml_threadpool* pool = nullptr;
  std::vector<llama_token> prompt;

  bool open(const std::string& path) {
    llama_model_params mp = llama_model_default_params();
    model = llama_model_load_from_file(path.c_str(), mp);
    if (!model) return false;
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = kContext;
    if (g_threads > 0) cp.n_threads = cp.n_threads_batch = g_threads;
    ctx = llama_init_from_model(model, cp);
    if (!ctx) return false;
    if (with_pool) {
      ggml_threadpool_params tpp = ggml_threadpool_params_default(cp.n_threads);
      pool = ggml_threadpool_new(&tpp);
      llama_attach_threadpool(ctx, pool, nullptr);
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::string text = kPromptText;
    prompt.resize(text.size() + 8);
    const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), prompt.data(),
                                 static_cast<int32_t>(prompt.size()), false, true);
    if (n < 0) return false;
    prompt.resize(static_cast<std::size_t>(n));
    return true;
  }
  ~Bare() {
    if (ctx) llama_free(ctx);
    if (pool) ggml_threadpool_free(pool);
    if (model) llama_model_free(model);
  }

  Run generate() {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(0, 64, 1.1f, 0.0f, 0.0f));
    llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(0.2f));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(1234));
    const auto t0 = Clock::now();
    llama_memory_clear(llama_get_memory(ctx), true);
    llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size()));
    Run run;
    std::string text;
    llama_token token = 0;
    for (int n = 0; n < g_new_tokens; ++n) {
      if (llama_decode(ctx, batch) != 0) break;
      token = llama_sampler_sample(chain, ctx, -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      char piece[128];
      const int len = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
      if (len > 0) text.append(piece, static_cast<std::size_t>(len));
      ++run.tokens;
      batch = llama_batch_get_one(&token, 1);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // As our facade does after each generation: idle pool threads spin for a
    // while, which would slow whichever loop runs next.
    if (pool) ggml_threadpool_pause(pool);
    llama_sampler_free(chain);
    return run;
  }
};

// --- ours ----------------------------------------------------------------------

struct Ours {
  std::shared_ptr<kl::Model> model;
  std::optional<kl::Context> ctx;
  std::vector<kl::Token> prompt;

  bool open(const std::string& path) {
    auto m = kl::Model::load(path);
    if (!m) return std::fprintf(stderr, "%s\n", m.error().c_str()), false;
    model = *m;
    auto c = kl::Context::create(model, {.n_ctx = kContext, .n_threads = g_threads});
    if (!c) return std::fprintf(stderr, "%s\n", c.error().c_str()), false;
    ctx.emplace(std::move(*c));
    auto t = model->tokenize(kPromptText, false, true);
    if (!t) return false;
    prompt = std::move(*t);
    return true;
  }

  Run generate() {
    kl::SamplerChain chain;
    chain.penalties(64, 1.1f, 0.0f, 0.0f).top_k(40).top_p(0.9f, 1).temperature(0.2f).dist(1234);
    const auto t0 = Clock::now();
    auto gen = kl::generate(*ctx, chain, prompt, {.max_tokens = g_new_tokens});
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (gen) run.tokens = static_cast<int>(gen->tokens.size());
    else std::fprintf(stderr, "generate: %s\n", gen.error().c_str());
    return run;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (argc > 2) g_threads = std::max(0, std::atoi(argv[2]));
  if (argc > 3) g_new_tokens = std::max(1, std::atoi(argv[3]));
  const std::string path = argc > 4 ? argv[4] : std::string(KORVALE_BENCH_LLAMA_MODEL);
  kl::backend_init();
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  Bare bare, no_pool;
  no_pool.with_pool = false;
  Ours ours;
  if (!bare.open(path) || !no_pool.open(path) || !ours.open(path)) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  bare.generate();  // warm all three (pages of the weights, caches)
  no_pool.generate();
  ours.generate();
  std::vector<double> bare_tps, ours_tps, no_pool_tps, ratios, no_pool_ratios;
  for (int i = 0; i < pairs; ++i) {
    const Run b = bare.generate();
    const Run o = ours.generate();
    const Run n = no_pool.generate();
    if (b.tokens != o.tokens) std::fprintf(stderr, "pair %d: %d vs %d tokens\n", i, o.tokens, b.tokens);
    bare_tps.push_back(b.per_second());
    ours_tps.push_back(o.per_second());
    no_pool_tps.push_back(n.per_second());
    ratios.push_back(b.per_second() > 0 ? o.per_second() / b.per_second() : 0);
    no_pool_ratios.push_back(b.per_second() > 0 ? n.per_second() / b.per_second() : 0);
  }
  std::printf("prompt %zu tokens, %d new tokens, %d pairs\n", ours.prompt.size(), g_new_tokens, pairs);
  std::printf("llama.cpp decode loop: %.1f tokens/s (median)\n", median(bare_tps));
  std::printf("korvale generate:      %.1f tokens/s (median)\n", median(ours_tps));
  std::printf("without a thread pool:  %.1f tokens/s (median)\n", median(no_pool_tps));
  std::printf("tokens/s ratio without a pool/llama.cpp: %.3f\n", median(no_pool_ratios));
  std::printf("tokens/s ratio ours/llama.cpp: %.3f\n", median(ratios));
  return 0;
}
