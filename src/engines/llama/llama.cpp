// The llama.cpp facade: the only file that sees llama.h.
#include "engines/llama/llama.hpp"
#include "engines/llama/highest_logits.hpp"
#include "engines/llama/llama_table.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <ggml-cpu.h>
#include <llama.h>

#include "engines/ggml_log.hpp"

namespace korvale::engines::llama {
inline namespace engine {
namespace {

// llama.cpp reports failures only through its log; the first error line on the
// failing thread becomes the text of the Result (see ggml_log.hpp).
using ggml_log::clear_error;
using ggml_log::g_log_to_stderr;
using ggml_log::log_callback;
using ggml_log::take_error;

// llama.cpp is C++ inside: turn anything it throws into an error text.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown llama.cpp error");
  }
}

std::once_flag g_backend_once;

}  // namespace

void backend_init() {
  std::call_once(g_backend_once, [] {
    llama_log_set(log_callback, nullptr);
    llama_backend_init();
  });
}

void set_log_to_stderr(bool on) { g_log_to_stderr.store(on, std::memory_order_relaxed); }

std::string library_version() {
  const char* v = llama_version();
  return v ? v : "";
}

// --- Model -------------------------------------------------------------------

struct Model::Impl {
  llama_model* model = nullptr;
  const llama_vocab* vocab = nullptr;
  ~Impl() {
    if (model) llama_model_free(model);
  }
  bool valid(Token t) const { return t >= 0 && t < llama_vocab_n_tokens(vocab); }
};

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() = default;

Result<std::shared_ptr<Model>> Model::load(const std::string& path, const ModelParams& params) {
  return guarded([&]() -> Result<std::shared_ptr<Model>> {
    backend_init();
    clear_error();
    llama_model_params mp = llama_model_default_params();
    mp.vocab_only = params.vocab_only;
    llama_model* m = llama_model_load_from_file(path.c_str(), mp);
    if (m == nullptr) return fail(take_error(fmt::format("failed to load model from {}", path)));
    auto impl = std::make_unique<Impl>();
    impl->model = m;
    impl->vocab = llama_model_get_vocab(m);
    return std::shared_ptr<Model>(new Model(std::move(impl)));
  });
}

std::optional<std::string> Model::chat_template() const {
  const char* t = llama_model_chat_template(impl_->model, nullptr);
  if (t == nullptr) return std::nullopt;
  return std::string(t);
}

Result<std::string> Model::apply_chat_template(const std::string& tmpl,
                                               std::span<const ChatMessage> messages,
                                               bool add_assistant) {
  return guarded([&]() -> Result<std::string> {
    std::vector<llama_chat_message> chat;
    chat.reserve(messages.size());
    std::size_t total = 0;
    for (const auto& m : messages) {
      chat.push_back({m.role.c_str(), m.content.c_str()});
      total += m.role.size() + m.content.size();
    }
    if (total > INT32_MAX / 4) return fail("chat messages too long");
    std::vector<char> buf(2 * total + 512);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int32_t n = llama_chat_apply_template(tmpl.c_str(), chat.data(), chat.size(), add_assistant,
                                                  buf.data(), static_cast<int32_t>(buf.size()));
      if (n < 0) return fail("unsupported chat template");
      if (static_cast<std::size_t>(n) <= buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
      buf.resize(static_cast<std::size_t>(n));
    }
    return fail("chat template output changed size");
  });
}

Result<std::vector<Token>> Model::tokenize(std::string_view text, bool add_special,
                                           bool parse_special) const {
  return guarded([&]() -> Result<std::vector<Token>> {
    if (text.size() > static_cast<std::size_t>(INT32_MAX) / 2) return fail("text too long to tokenize");
    const auto len = static_cast<int32_t>(text.size());
    std::vector<Token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(impl_->vocab, text.data(), len, tokens.data(),
                               static_cast<int32_t>(tokens.size()), add_special, parse_special);
    if (n == INT32_MIN) return fail("tokenization overflow");
    if (n < 0) {
      tokens.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(impl_->vocab, text.data(), len, tokens.data(),
                         static_cast<int32_t>(tokens.size()), add_special, parse_special);
      if (n < 0) return fail("tokenization failed");
    }
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
  });
}

Result<std::string> Model::token_to_piece(Token token, bool special, int lstrip) const {
  return guarded([&]() -> Result<std::string> {
    if (!impl_->valid(token)) return fail(fmt::format("invalid token {}", token));
    std::string buf(32, '\0');
    int32_t n = llama_token_to_piece(impl_->vocab, token, buf.data(), static_cast<int32_t>(buf.size()),
                                     lstrip, special);
    if (n < 0) {
      buf.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(impl_->vocab, token, buf.data(), static_cast<int32_t>(buf.size()),
                               lstrip, special);
      if (n < 0) return fail(fmt::format("token {} has no piece", token));
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  });
}

Result<std::string> Model::detokenize(std::span<const Token> tokens, bool remove_special,
                                      bool unparse_special) const {
  return guarded([&]() -> Result<std::string> {
    for (Token t : tokens) {
      if (!impl_->valid(t)) return fail(fmt::format("invalid token {}", t));
    }
    if (tokens.size() > static_cast<std::size_t>(INT32_MAX) / 64) return fail("too many tokens");
    std::string buf(tokens.size() * 8 + 16, '\0');
    const auto n_tokens = static_cast<int32_t>(tokens.size());
    int32_t n = llama_detokenize(impl_->vocab, tokens.data(), n_tokens, buf.data(),
                                 static_cast<int32_t>(buf.size()), remove_special, unparse_special);
    if (n < 0) {
      buf.resize(static_cast<std::size_t>(-n));
      n = llama_detokenize(impl_->vocab, tokens.data(), n_tokens, buf.data(),
                           static_cast<int32_t>(buf.size()), remove_special, unparse_special);
      if (n < 0) return fail("detokenize failed");
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  });
}

bool Model::is_eog(Token token) const { return impl_->valid(token) && llama_vocab_is_eog(impl_->vocab, token); }
Token Model::bos() const { return llama_vocab_bos(impl_->vocab); }
Token Model::eos() const { return llama_vocab_eos(impl_->vocab); }
std::int32_t Model::n_vocab() const { return llama_vocab_n_tokens(impl_->vocab); }
std::int32_t Model::n_ctx_train() const { return llama_model_n_ctx_train(impl_->model); }

// --- Batch -------------------------------------------------------------------

struct Batch::Impl {
  llama_batch batch{};
  std::int32_t capacity = 0;
  std::int32_t n_seq_max = 1;
  ~Impl() { llama_batch_free(batch); }
};

Batch::Batch(std::int32_t capacity, std::int32_t n_seq_max) : impl_(std::make_unique<Impl>()) {
  impl_->capacity = std::max(capacity, 1);
  impl_->n_seq_max = std::max(n_seq_max, 1);
  impl_->batch = llama_batch_init(impl_->capacity, 0, impl_->n_seq_max);
  impl_->batch.n_tokens = 0;
}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

Result<void> Batch::add(Token token, std::int32_t pos, std::span<const std::int32_t> seq_ids, bool logits) {
  auto& b = impl_->batch;
  if (b.n_tokens >= impl_->capacity) return fail(fmt::format("batch is full ({} tokens)", impl_->capacity));
  if (seq_ids.empty() || seq_ids.size() > static_cast<std::size_t>(impl_->n_seq_max)) {
    return fail("too many sequence ids");
  }
  const auto i = b.n_tokens;
  b.token[i] = token;
  b.pos[i] = pos;
  b.n_seq_id[i] = static_cast<int32_t>(seq_ids.size());
  for (std::size_t s = 0; s < seq_ids.size(); ++s) b.seq_id[i][s] = seq_ids[s];
  b.logits[i] = logits ? 1 : 0;
  b.n_tokens++;
  return {};
}

void Batch::clear() { impl_->batch.n_tokens = 0; }
std::int32_t Batch::size() const { return impl_->batch.n_tokens; }
std::int32_t Batch::capacity() const { return impl_->capacity; }

// --- Context -----------------------------------------------------------------

// The context computes on thread pools of its own, made once with it: without
// them every decode (every token) starts and joins a fresh set of threads. The
// batch pool exists only when the batch thread count differs. The context is
// freed before the pools it uses.
struct Context::Impl {
  std::shared_ptr<const Model> model;
  llama_context* ctx = nullptr;
  ggml_threadpool* pool = nullptr;
  ggml_threadpool* pool_batch = nullptr;
  ~Impl() {
    if (ctx) llama_free(ctx);
    if (pool_batch) ggml_threadpool_free(pool_batch);
    if (pool) ggml_threadpool_free(pool);
  }
};

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

Result<Context> Context::create(std::shared_ptr<const Model> model, const ContextParams& params) {
  return guarded([&]() -> Result<Context> {
    if (!model) return fail("no model");
    backend_init();
    clear_error();
    llama_context_params cp = llama_context_default_params();
    if (params.n_ctx > 0) cp.n_ctx = params.n_ctx;
    if (params.n_batch > 0) cp.n_batch = params.n_batch;
    if (params.n_threads > 0) {
      cp.n_threads = params.n_threads;
      cp.n_threads_batch = params.n_threads;
    }
    auto impl = std::make_unique<Impl>();
    impl->ctx = llama_init_from_model(model->impl().model, cp);
    if (impl->ctx == nullptr) return fail(take_error("failed to create context"));
    ggml_threadpool_params tpp = ggml_threadpool_params_default(cp.n_threads);
    ggml_threadpool_params tpp_batch = ggml_threadpool_params_default(cp.n_threads_batch);
    if (!ggml_threadpool_params_match(&tpp, &tpp_batch)) {
      impl->pool_batch = ggml_threadpool_new(&tpp_batch);
      if (impl->pool_batch == nullptr) return fail(take_error("failed to create the batch thread pool"));
      tpp.paused = true;  // woken by its first decode
    }
    impl->pool = ggml_threadpool_new(&tpp);
    if (impl->pool == nullptr) return fail(take_error("failed to create the thread pool"));
    llama_attach_threadpool(impl->ctx, impl->pool, impl->pool_batch);
    impl->model = std::move(model);
    return Context(std::move(impl));
  });
}

std::uint32_t Context::n_ctx() const { return llama_n_ctx(impl_->ctx); }
std::uint32_t Context::n_batch() const { return llama_n_batch(impl_->ctx); }
const Model& Context::model() const { return *impl_->model; }

Result<void> Context::decode(const Batch& batch) {
  return guarded([&]() -> Result<void> {
    if (batch.size() == 0) return fail("invalid batch");
    clear_error();
    const int32_t rc = llama_decode(impl_->ctx, batch.impl().batch);
    switch (rc) {
      case 0: return {};
      case 1: return fail("no KV slot for the batch");
      case 2: return fail("aborted");
      case -1: return fail(take_error("invalid batch"));
      default: return fail(take_error(fmt::format("decode failed ({})", rc)));
    }
  });
}

void Context::clear_memory() { llama_memory_clear(llama_get_memory(impl_->ctx), true); }

void Context::rest() {
  if (impl_->pool) ggml_threadpool_pause(impl_->pool);
  if (impl_->pool_batch) ggml_threadpool_pause(impl_->pool_batch);
}

// --- SamplerChain ------------------------------------------------------------

// A chain that opens with a top-k cut, alone or after penalties that can only
// lower a logit (repeat >= 1, frequency and presence >= 0), can only ever pick
// from the `reach` highest raw logits: k of them, plus the penalty window, since
// at most that many tokens can be lowered below one that was not. Sampling then
// hands the chain just those candidates, in token order, instead of the whole
// vocabulary: the same samplers on the same values, without building, penalising
// and partly sorting tens of thousands of entries for every token.
struct SamplerChain::Impl {
  llama_sampler* chain = nullptr;
  bool has_pick = false;
  // While everything added so far can only lower logits: how many tokens it
  // may lower (the penalty windows). Unset once anything else is added.
  std::optional<std::size_t> lowered = 0;
  std::size_t reach = 0;  // 0: every token is a candidate
  std::vector<llama_token_data> candidates;
  HighestLogits<llama_token_data> highest;
  ~Impl() {
    if (chain) llama_sampler_free(chain);
  }
};

SamplerChain::SamplerChain(bool perf_counters) : impl_(std::make_unique<Impl>()) {
  backend_init();
  llama_sampler_chain_params p = llama_sampler_chain_default_params();
  p.no_perf = !perf_counters;
  impl_->chain = llama_sampler_chain_init(p);
}
SamplerChain::~SamplerChain() = default;
SamplerChain::SamplerChain(SamplerChain&&) noexcept = default;
SamplerChain& SamplerChain::operator=(SamplerChain&&) noexcept = default;

SamplerChain& SamplerChain::penalties(std::int32_t last_n, float repeat, float frequency, float presence) {
  // The vocabulary size argument is unused by the library's penalties sampler.
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_penalties(0, last_n, repeat, frequency, presence));
  if (impl_->lowered && repeat >= 1.0f && frequency >= 0.0f && presence >= 0.0f) {
    *impl_->lowered += static_cast<std::size_t>(std::max(last_n, 0));
  } else {
    impl_->lowered.reset();
  }
  return *this;
}
SamplerChain& SamplerChain::top_k(std::int32_t k) {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_top_k(k));
  if (k > 0 && impl_->lowered) impl_->reach = static_cast<std::size_t>(k) + *impl_->lowered;
  impl_->lowered.reset();
  return *this;
}
SamplerChain& SamplerChain::top_p(float p, std::size_t min_keep) {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_top_p(p, min_keep));
  impl_->lowered.reset();
  return *this;
}
SamplerChain& SamplerChain::min_p(float p, std::size_t min_keep) {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_min_p(p, min_keep));
  impl_->lowered.reset();
  return *this;
}
SamplerChain& SamplerChain::temperature(float t) {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_temp(t));
  impl_->lowered.reset();
  return *this;
}
SamplerChain& SamplerChain::dist(std::uint32_t seed) {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_dist(seed));
  impl_->has_pick = true;
  impl_->lowered.reset();
  return *this;
}
SamplerChain& SamplerChain::greedy() {
  llama_sampler_chain_add(impl_->chain, llama_sampler_init_greedy());
  impl_->has_pick = true;
  impl_->lowered.reset();
  return *this;
}

Result<Token> SamplerChain::sample(Context& context, std::int32_t index) {
  return guarded([&]() -> Result<Token> {
    // The library aborts the process on either of these; refuse them here.
    if (!impl_->has_pick) return fail("sampler chain has no final pick (dist or greedy)");
    clear_error();
    const float* logits = llama_get_logits_ith(context.impl().ctx, index);
    if (logits == nullptr) return fail(take_error(fmt::format("no logits at batch index {}", index)));
    const std::int32_t n_vocab = llama_vocab_n_tokens(context.model().impl().vocab);
    if (impl_->reach == 0 || impl_->reach >= static_cast<std::size_t>(n_vocab)) {
      return llama_sampler_sample(impl_->chain, context.impl().ctx, index);
    }
    // As the library's own sampling step does, over the candidates only.
    impl_->highest.find(std::span(logits, static_cast<std::size_t>(n_vocab)), impl_->reach, impl_->candidates);
    llama_token_data_array cur{impl_->candidates.data(), impl_->candidates.size(), -1, false};
    llama_sampler_apply(impl_->chain, &cur);
    if (cur.selected < 0 || static_cast<std::size_t>(cur.selected) >= cur.size) {
      return fail("the sampler chain picked no token");
    }
    const llama_token token = cur.data[cur.selected].id;
    llama_sampler_accept(impl_->chain, token);
    return token;
  });
}

void SamplerChain::accept(Token token) { llama_sampler_accept(impl_->chain, token); }
void SamplerChain::reset() { llama_sampler_reset(impl_->chain); }

// --- generate ----------------------------------------------------------------

Result<Generation> generate(Context& context, SamplerChain& sampler, std::span<const Token> prompt,
                            const GenerateOptions& options) {
  if (prompt.empty()) return fail("empty prompt");
  const auto n_ctx = static_cast<std::int64_t>(context.n_ctx());
  const auto n_prompt = static_cast<std::int64_t>(prompt.size());
  if (n_ctx - n_prompt < 1) {
    return fail(fmt::format("prompt ({} tok) leaves no room in ctx ({})", n_prompt, n_ctx));
  }
  const auto budget = std::min<std::int64_t>(std::max(options.max_tokens, 0), n_ctx - n_prompt);

  context.clear_memory();
  // However it ends, the context's compute threads go to sleep with it: left
  // alone they spin for a while waiting for the next graph, taking cores from
  // whatever runs next. The next decode wakes them.
  struct Rest {
    Context& context;
    ~Rest() { context.rest(); }
  } rest{context};
  const auto chunk = static_cast<std::int32_t>(std::max<std::uint32_t>(context.n_batch(), 1));
  Batch batch(chunk, 1);
  for (std::int64_t start = 0; start < n_prompt; start += chunk) {
    batch.clear();
    const std::int64_t end = std::min<std::int64_t>(start + chunk, n_prompt);
    for (std::int64_t i = start; i < end; ++i) {
      auto added = batch.add(prompt[static_cast<std::size_t>(i)], static_cast<std::int32_t>(i),
                             options.seq_id, i == n_prompt - 1);
      if (!added) return fail(fmt::format("decode prompt: {}", added.error()));
    }
    if (auto r = context.decode(batch); !r) return fail(fmt::format("decode prompt: {}", r.error()));
  }

  Generation out;
  out.n_prompt = static_cast<std::int32_t>(n_prompt);
  Utf8Decoder decoder;
  auto pos = static_cast<std::int32_t>(n_prompt);
  const Model& model = context.model();
  while (static_cast<std::int64_t>(out.tokens.size()) < budget) {
    auto token = sampler.sample(context, batch.size() - 1);
    if (!token) return fail(fmt::format("sample: {}", token.error()));
    if (model.is_eog(*token)) {
      out.stop = StopReason::eog;
      break;
    }
    auto piece = model.token_to_piece(*token, options.render_special);
    if (!piece) return fail(fmt::format("token_to_piece: {}", piece.error()));
    out.text += decoder.push(*piece);
    out.tokens.push_back(*token);
    if (static_cast<std::int64_t>(out.tokens.size()) >= budget) break;
    batch.clear();
    if (auto r = batch.add(*token, pos, options.seq_id, true); !r) {
      return fail(fmt::format("decode gen: {}", r.error()));
    }
    if (auto r = context.decode(batch); !r) return fail(fmt::format("decode gen: {}", r.error()));
    ++pos;
  }
  out.text += decoder.finish();
  return out;
}

}  // namespace engine

// --- the table ---------------------------------------------------------------

namespace {

const Model& model_of(const void* p) { return *static_cast<const Model*>(p); }
Batch& batch_of(void* p) { return *static_cast<Batch*>(p); }
const Batch& batch_of(const void* p) { return *static_cast<const Batch*>(p); }
Context& context_of(void* p) { return *static_cast<Context*>(p); }
const Context& context_of(const void* p) { return *static_cast<const Context*>(p); }
SamplerChain& sampler_of(void* p) { return *static_cast<SamplerChain*>(p); }

constexpr table::Table kTable{
    .header = {table::kAbi, sizeof(table::Table)},
    .backend_init = [] { backend_init(); },
    .set_log_to_stderr = [](bool on) { set_log_to_stderr(on); },
    .library_version = [] { return library_version(); },
    .model_load = [](const std::string& path, const ModelParams& params) -> Result<std::shared_ptr<void>> {
      auto m = Model::load(path, params);
      if (!m) return fail(m.error());
      return std::static_pointer_cast<void>(*m);
    },
    .model_chat_template = [](const void* m) { return model_of(m).chat_template(); },
    .apply_chat_template = [](const std::string& tmpl, std::span<const ChatMessage> messages, bool add) {
      return Model::apply_chat_template(tmpl, messages, add);
    },
    .tokenize = [](const void* m, std::string_view text, bool add_special, bool parse_special) {
      return model_of(m).tokenize(text, add_special, parse_special);
    },
    .token_to_piece = [](const void* m, Token t, bool special, int lstrip) {
      return model_of(m).token_to_piece(t, special, lstrip);
    },
    .detokenize = [](const void* m, std::span<const Token> tokens, bool remove_special, bool unparse_special) {
      return model_of(m).detokenize(tokens, remove_special, unparse_special);
    },
    .is_eog = [](const void* m, Token t) { return model_of(m).is_eog(t); },
    .bos = [](const void* m) { return model_of(m).bos(); },
    .eos = [](const void* m) { return model_of(m).eos(); },
    .n_vocab = [](const void* m) { return model_of(m).n_vocab(); },
    .n_ctx_train = [](const void* m) { return model_of(m).n_ctx_train(); },

    .batch_new = [](std::int32_t capacity, std::int32_t n_seq_max) -> void* {
      return new Batch(capacity, n_seq_max);
    },
    .batch_free = [](void* b) { delete static_cast<Batch*>(b); },
    .batch_add = [](void* b, Token t, std::int32_t pos, std::span<const std::int32_t> seq_ids, bool logits) {
      return batch_of(b).add(t, pos, seq_ids, logits);
    },
    .batch_clear = [](void* b) { batch_of(b).clear(); },
    .batch_size = [](const void* b) { return batch_of(b).size(); },
    .batch_capacity = [](const void* b) { return batch_of(b).capacity(); },

    .context_create = [](std::shared_ptr<void> m, const ContextParams& params) -> Result<void*> {
      auto c = Context::create(std::static_pointer_cast<const Model>(std::move(m)), params);
      if (!c) return fail(c.error());
      return new Context(std::move(*c));
    },
    .context_free = [](void* c) { delete static_cast<Context*>(c); },
    .n_ctx = [](const void* c) { return context_of(c).n_ctx(); },
    .n_batch = [](const void* c) { return context_of(c).n_batch(); },
    .decode = [](void* c, const void* b) { return context_of(c).decode(batch_of(b)); },
    .clear_memory = [](void* c) { context_of(c).clear_memory(); },
    .rest = [](void* c) { context_of(c).rest(); },

    .sampler_new = [](bool perf_counters) -> void* { return new SamplerChain(perf_counters); },
    .sampler_free = [](void* s) { delete static_cast<SamplerChain*>(s); },
    .penalties = [](void* s, std::int32_t last_n, float repeat, float frequency, float presence) {
      sampler_of(s).penalties(last_n, repeat, frequency, presence);
    },
    .top_k = [](void* s, std::int32_t k) { sampler_of(s).top_k(k); },
    .top_p = [](void* s, float p, std::size_t min_keep) { sampler_of(s).top_p(p, min_keep); },
    .min_p = [](void* s, float p, std::size_t min_keep) { sampler_of(s).min_p(p, min_keep); },
    .temperature = [](void* s, float t) { sampler_of(s).temperature(t); },
    .dist = [](void* s, std::uint32_t seed) { sampler_of(s).dist(seed); },
    .greedy = [](void* s) { sampler_of(s).greedy(); },
    .sample = [](void* s, void* c, std::int32_t index) { return sampler_of(s).sample(context_of(c), index); },
    .accept = [](void* s, Token t) { sampler_of(s).accept(t); },
    .reset = [](void* s) { sampler_of(s).reset(); },

    .generate = [](void* c, void* s, std::span<const Token> prompt, const GenerateOptions& options) {
      return generate(context_of(c), sampler_of(s), prompt, options);
    },
};

}  // namespace

}  // namespace korvale::engines::llama

KORVALE_ENGINE_ENTRY const korvale::util::lazy_library::TableHeader* korvale_llama_table() {
  return &korvale::engines::llama::kTable.header;
}
