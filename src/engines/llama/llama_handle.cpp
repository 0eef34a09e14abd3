// The program's side of the llama.cpp facade: every call goes through the
// table of libkorvale_llama.so, loaded on first use.
#include <fmt/format.h>

#include "engines/checked_file.hpp"
#include "engines/llama/llama.hpp"
#include "engines/llama/llama_table.hpp"

namespace korvale::engines::llama {
namespace {

using table::Table;

const Result<const Table*>& loaded() {
  static const util::lazy_library::LazyLibrary<Table> library(table::kLibrary, table::kEntry, table::kAbi);
  return library.table();
}

// The table, or the error every fallible call answers when it cannot be loaded.
Result<const Table*> api() {
  const auto& t = loaded();
  if (!t) return fail(fmt::format("cannot load the llama.cpp engine: {}", t.error()));
  return *t;
}

// The table when loaded; calls that cannot fail do nothing without it.
const Table* api_or_null() {
  const auto& t = loaded();
  return t ? *t : nullptr;
}

}  // namespace

inline namespace handle {

void backend_init() {
  if (auto* t = api_or_null()) t->backend_init();
}

void set_log_to_stderr(bool on) {
  if (auto* t = api_or_null()) t->set_log_to_stderr(on);
}

std::string library_version() {
  auto* t = api_or_null();
  return t ? t->library_version() : std::string();
}

// --- Model -------------------------------------------------------------------

struct Model::Impl {
  const Table* t = nullptr;
  std::shared_ptr<void> model;
};

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::~Model() = default;

Result<std::shared_ptr<Model>> Model::load(const std::string& path, const ModelParams& params) {
  auto t = api();
  if (!t) return fail(t.error());
  // llama.cpp reads what was checked: the open file, by the name of its
  // descriptor. A file that cannot be opened at all is left to the library,
  // which says why in its own words.
  auto fd = checked_file::open(path);
  if (!fd && fd.error().not_regular()) return fail(fmt::format("cannot read {}: {}", path, fd.error().reason));
  const std::string opened = fd ? checked_file::reopen_name(*fd, path) : path;
  auto m = (*t)->model_load(opened, params);
  if (!m) return fail(checked_file::named_back(std::move(m.error()), opened, path));
  return std::shared_ptr<Model>(new Model(std::make_unique<Impl>(Impl{*t, std::move(*m)})));
}

std::optional<std::string> Model::chat_template() const { return impl_->t->model_chat_template(impl_->model.get()); }

Result<std::string> Model::apply_chat_template(const std::string& tmpl, std::span<const ChatMessage> messages,
                                               bool add_assistant) {
  auto t = api();
  if (!t) return fail(t.error());
  return (*t)->apply_chat_template(tmpl, messages, add_assistant);
}

Result<std::vector<Token>> Model::tokenize(std::string_view text, bool add_special, bool parse_special) const {
  return impl_->t->tokenize(impl_->model.get(), text, add_special, parse_special);
}
Result<std::string> Model::token_to_piece(Token token, bool special, int lstrip) const {
  return impl_->t->token_to_piece(impl_->model.get(), token, special, lstrip);
}
Result<std::string> Model::detokenize(std::span<const Token> tokens, bool remove_special,
                                      bool unparse_special) const {
  return impl_->t->detokenize(impl_->model.get(), tokens, remove_special, unparse_special);
}
bool Model::is_eog(Token token) const { return impl_->t->is_eog(impl_->model.get(), token); }
Token Model::bos() const { return impl_->t->bos(impl_->model.get()); }
Token Model::eos() const { return impl_->t->eos(impl_->model.get()); }
std::int32_t Model::n_vocab() const { return impl_->t->n_vocab(impl_->model.get()); }
std::int32_t Model::n_ctx_train() const { return impl_->t->n_ctx_train(impl_->model.get()); }

// --- Batch -------------------------------------------------------------------

// Without the library a batch has no storage: add() answers the load error.
struct Batch::Impl {
  const Table* t = nullptr;
  void* batch = nullptr;
  ~Impl() {
    if (batch) t->batch_free(batch);
  }
};

Batch::Batch(std::int32_t capacity, std::int32_t n_seq_max) : impl_(std::make_unique<Impl>()) {
  if ((impl_->t = api_or_null())) impl_->batch = impl_->t->batch_new(capacity, n_seq_max);
}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

Result<void> Batch::add(Token token, std::int32_t pos, std::span<const std::int32_t> seq_ids, bool logits) {
  if (!impl_->batch) return fail(api().error());
  return impl_->t->batch_add(impl_->batch, token, pos, seq_ids, logits);
}
void Batch::clear() {
  if (impl_->batch) impl_->t->batch_clear(impl_->batch);
}
std::int32_t Batch::size() const { return impl_->batch ? impl_->t->batch_size(impl_->batch) : 0; }
std::int32_t Batch::capacity() const { return impl_->batch ? impl_->t->batch_capacity(impl_->batch) : 0; }

// --- Context -----------------------------------------------------------------

struct Context::Impl {
  const Table* t = nullptr;
  void* context = nullptr;
  std::shared_ptr<const Model> model;
  ~Impl() {
    if (context) t->context_free(context);
  }
};

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

Result<Context> Context::create(std::shared_ptr<const Model> model, const ContextParams& params) {
  if (!model) return fail("no model");
  const Table* t = model->impl().t;
  auto c = t->context_create(model->impl().model, params);
  if (!c) return fail(c.error());
  // Built in place: an Impl owns its context and frees it when destroyed.
  auto impl = std::make_unique<Impl>();
  impl->t = t;
  impl->context = *c;
  impl->model = std::move(model);
  return Context(std::move(impl));
}

std::uint32_t Context::n_ctx() const { return impl_->t->n_ctx(impl_->context); }
std::uint32_t Context::n_batch() const { return impl_->t->n_batch(impl_->context); }
const Model& Context::model() const { return *impl_->model; }

Result<void> Context::decode(const Batch& batch) {
  if (!batch.impl().batch) return fail("invalid batch");
  return impl_->t->decode(impl_->context, batch.impl().batch);
}
void Context::clear_memory() { impl_->t->clear_memory(impl_->context); }
void Context::rest() { impl_->t->rest(impl_->context); }

// --- SamplerChain ------------------------------------------------------------

// Without the library a chain has no steps and sample() answers the load error.
struct SamplerChain::Impl {
  const Table* t = nullptr;
  void* chain = nullptr;
  ~Impl() {
    if (chain) t->sampler_free(chain);
  }
};

SamplerChain::SamplerChain(bool perf_counters) : impl_(std::make_unique<Impl>()) {
  if ((impl_->t = api_or_null())) impl_->chain = impl_->t->sampler_new(perf_counters);
}
SamplerChain::~SamplerChain() = default;
SamplerChain::SamplerChain(SamplerChain&&) noexcept = default;
SamplerChain& SamplerChain::operator=(SamplerChain&&) noexcept = default;

SamplerChain& SamplerChain::penalties(std::int32_t last_n, float repeat, float frequency, float presence) {
  if (impl_->chain) impl_->t->penalties(impl_->chain, last_n, repeat, frequency, presence);
  return *this;
}
SamplerChain& SamplerChain::top_k(std::int32_t k) {
  if (impl_->chain) impl_->t->top_k(impl_->chain, k);
  return *this;
}
SamplerChain& SamplerChain::top_p(float p, std::size_t min_keep) {
  if (impl_->chain) impl_->t->top_p(impl_->chain, p, min_keep);
  return *this;
}
SamplerChain& SamplerChain::min_p(float p, std::size_t min_keep) {
  if (impl_->chain) impl_->t->min_p(impl_->chain, p, min_keep);
  return *this;
}
SamplerChain& SamplerChain::temperature(float t) {
  if (impl_->chain) impl_->t->temperature(impl_->chain, t);
  return *this;
}
SamplerChain& SamplerChain::dist(std::uint32_t seed) {
  if (impl_->chain) impl_->t->dist(impl_->chain, seed);
  return *this;
}
SamplerChain& SamplerChain::greedy() {
  if (impl_->chain) impl_->t->greedy(impl_->chain);
  return *this;
}

Result<Token> SamplerChain::sample(Context& context, std::int32_t index) {
  if (!impl_->chain) return fail(api().error());
  return impl_->t->sample(impl_->chain, context.impl().context, index);
}
void SamplerChain::accept(Token token) {
  if (impl_->chain) impl_->t->accept(impl_->chain, token);
}
void SamplerChain::reset() {
  if (impl_->chain) impl_->t->reset(impl_->chain);
}

// --- generate ----------------------------------------------------------------

Result<Generation> generate(Context& context, SamplerChain& sampler, std::span<const Token> prompt,
                            const GenerateOptions& options) {
  if (!sampler.impl().chain) return fail(api().error());
  return context.impl().t->generate(context.impl().context, sampler.impl().chain, prompt, options);
}

}  // namespace handle
}  // namespace korvale::engines::llama
