#include "modules/llm/local_llm/inference.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engines/llama/llama.hpp"
#include "modules/llm/local_llm/catalog.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/account/settings/io.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::local_llm::inference {

namespace llama = engines::llama;

namespace {

// Runs `fn` on the blocking pool and waits; a task that throws or is dropped
// answers "join: {}".
template <class F>
auto on_blocking_pool(const fw::AppHandle& app, F fn) -> decltype(fn()) {
  auto joined = app.runtime()
                    .spawn_blocking([fn = std::move(fn)]() mutable -> decltype(fn()) {
                      try {
                        return fn();
                      } catch (const std::exception& e) {
                        return fail(fmt::format("join: {}", e.what()));
                      } catch (...) {
                        return fail("join: task failed");
                      }
                    })
                    .join();
  if (!joined) return fail("join: the task was dropped");
  return std::move(*joined);
}

std::atomic<std::int32_t> g_threads{0};

}  // namespace

void backend() { llama::backend_init(); }

void set_threads(std::int32_t n) { g_threads.store(n < 0 ? 0 : n); }

std::string_view strip_think(std::string_view text) {
  constexpr std::string_view kTag = "</think>";
  auto at = text.rfind(kTag);
  return at == std::string_view::npos ? text : text.substr(at + kTag.size());
}

Result<std::shared_ptr<llama::Model>> load_model_blocking(const std::string& path) {
  backend();
  auto model = llama::Model::load(path);
  if (!model) return fail(fmt::format("load model: {}", model.error()));
  return std::move(*model);
}

Result<std::string> run_inference_blocking(const std::shared_ptr<llama::Model>& model,
                                           const std::string& system_prompt, const std::string& user_text,
                                           bool reasoning) {
  backend();
  auto tmpl = model->chat_template();
  if (!tmpl) return fail("chat template (model needs one baked in): the model file has none");
  const std::vector<llama::ChatMessage> messages{{"system", system_prompt}, {"user", user_text}};
  auto prompt = llama::Model::apply_chat_template(*tmpl, messages, true);
  if (!prompt) return fail(fmt::format("apply chat template: {}", prompt.error()));

  auto ctx = llama::Context::create(model, {.n_ctx = kContextTokens, .n_batch = 0, .n_threads = g_threads.load()});
  if (!ctx) return fail(fmt::format("create context: {}", ctx.error()));
  auto tokens = model->tokenize(*prompt, false, true);
  if (!tokens) return fail(fmt::format("tokenize: {}", tokens.error()));

  const auto n_ctx = static_cast<std::int64_t>(ctx->n_ctx());
  const auto n_prompt = static_cast<std::int64_t>(tokens->size());
  const std::int64_t room = n_ctx - n_prompt - kReserveTokens;
  if (room < 1) return fail(fmt::format("prompt ({} tok) leaves no room in ctx ({}); shorten input", n_prompt, n_ctx));

  // The prompt, in slices the batch holds; logits only for its last token.
  llama::Batch batch(kPromptBatch, 1);
  for (std::int64_t start = 0; start < n_prompt; start += kPromptBatch) {
    batch.clear();
    const std::int64_t end = std::min(n_prompt, start + kPromptBatch);
    for (std::int64_t i = start; i < end; ++i) {
      auto added = batch.add((*tokens)[static_cast<std::size_t>(i)], static_cast<std::int32_t>(i), 0, i == n_prompt - 1);
      if (!added) return fail(fmt::format("batch add: {}", added.error()));
    }
    if (auto decoded = ctx->decode(batch); !decoded) return fail(fmt::format("decode prompt: {}", decoded.error()));
  }

  llama::SamplerChain chain(true);
  chain.penalties(64, 1.1f, 0.0f, 0.0f).top_k(40).top_p(0.9f, 1).temperature(0.2f).dist(1234);
  llama::Utf8Decoder decoder;
  std::int64_t budget = std::min<std::int64_t>(room, kMaxNewTokens);
  auto pos = static_cast<std::int32_t>(n_prompt);
  std::string answer;
  while (budget > 0) {
    // Sampling also records the token in the chain's history (once).
    auto token = chain.sample(*ctx, batch.size() - 1);
    if (!token) return fail(fmt::format("sample: {}", token.error()));
    if (model->is_eog(*token)) break;
    auto piece = model->token_to_piece(*token, true, 0);
    if (!piece) return fail(fmt::format("token_to_piece: {}", piece.error()));
    answer += decoder.push(*piece);
    batch.clear();
    if (auto added = batch.add(*token, pos, 0, true); !added) return fail(fmt::format("batch add gen: {}", added.error()));
    if (auto decoded = ctx->decode(batch); !decoded) return fail(fmt::format("decode gen: {}", decoded.error()));
    ++pos;
    --budget;
  }
  answer += decoder.finish();
  std::string_view out = answer;
  if (reasoning) out = strip_think(out);
  return std::string(util::trim_white_space(out));
}

Result<std::string> complete_local(const fw::AppHandle& app, std::string_view system_prompt,
                                   std::string_view user_text) {
  auto settings = settings::io::settings_load(app);
  if (!settings) return fail(settings.error());
  const std::string& wanted = settings->local_llm_model;
  auto entry = catalog::find_llm(app, wanted);
  if (!entry) entry = catalog::find_llm(app, kDefaultModel);
  if (!entry) return fail(fmt::format("unknown local model id '{}' and default '{}' missing too", wanted, kDefaultModel));
  auto path = catalog::model_path(app, *entry);
  if (!path) return fail(path.error());
  std::error_code ec;
  const auto st = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(st)) return fail(std::string(kNotInstalled));
  std::string path_text = path->string();
  if (!util::valid_utf8(path_text)) return fail("non-utf8 model path");

  auto& state = app.state_or_default<download::LocalLlmState>();
  std::shared_ptr<llama::Model> model = state.cached(entry->id);
  if (model) {
    state.touch();
  } else {
    model_memory::load_start(app, "llm", entry->id);
    auto loaded = on_blocking_pool(app, [path_text] { return load_model_blocking(path_text); });
    if (!loaded) return fail(loaded.error());
    // Resident from here on. When another completion made the same model
    // resident meanwhile, that one is used and this copy let go.
    auto stored = state.slot.load(entry->id, {}, [&]() -> Result<std::shared_ptr<llama::Model>> { return *loaded; });
    model = stored ? *stored : *loaded;
    state.touch();
    model_memory::load_done(app, "llm", entry->id);
  }
  return on_blocking_pool(app, [model, system = std::string(system_prompt), user = std::string(user_text),
                                reasoning = entry->reasoning] {
    return run_inference_blocking(model, system, user, reasoning);
  });
}

}  // namespace korvale::local_llm::inference
