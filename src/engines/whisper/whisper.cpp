// The whisper.cpp facade: the only file that sees whisper.h.
#include "engines/whisper/whisper.hpp"
#include "engines/whisper/whisper_table.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <whisper.h>

#include "engines/ggml_log.hpp"

namespace korvale::engines::whisper {
inline namespace engine {
namespace {

// whisper.cpp reports failures through its log; the first error line on the
// failing thread becomes the text of the Result (see ggml_log.hpp).
using ggml_log::clear_error;
using ggml_log::g_log_to_stderr;
using ggml_log::log_callback;
using ggml_log::take_error;

// whisper.cpp is C++ inside: turn anything it throws into an error text.
template <class F>
auto guarded(const char* prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(fmt::format("{}{}", prefix, e.what()));
  } catch (...) {
    return fail(fmt::format("{}unknown whisper.cpp error", prefix));
  }
}

std::once_flag g_log_once;
void install_log() {
  std::call_once(g_log_once, [] { whisper_log_set(log_callback, nullptr); });
}

struct AbortState {
  const std::function<bool()>* should_abort = nullptr;
  std::atomic<bool> aborted{false};
  bool check() {
    if (aborted.load(std::memory_order_relaxed)) return true;
    if (should_abort && *should_abort && (*should_abort)()) {
      aborted.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }
};

bool on_ggml_abort(void* data) { return static_cast<AbortState*>(data)->check(); }
bool on_encoder_begin(whisper_context*, whisper_state*, void* data) {
  return !static_cast<AbortState*>(data)->check();
}

struct StateDeleter {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

void set_log_to_stderr(bool on) { g_log_to_stderr.store(on, std::memory_order_relaxed); }

std::string library_version() {
  const char* v = whisper_version();
  return v ? v : "";
}

struct Context::Impl {
  whisper_context* ctx = nullptr;
  ~Impl() {
    if (ctx) whisper_free(ctx);
  }
};

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Context::~Context() = default;

Result<std::shared_ptr<Context>> Context::load(const std::string& path, const ContextParams& params) {
  return guarded("", [&]() -> Result<std::shared_ptr<Context>> {
    install_log();
    clear_error();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = params.use_gpu;
    cp.gpu_device = params.gpu_device;
    cp.flash_attn = params.flash_attn;
    cp.dtw_token_timestamps = params.dtw_token_timestamps;
    // The context holds the weights only; every decode makes its own state.
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cp);
    if (ctx == nullptr) return fail(take_error(fmt::format("failed to load model from {}", path)));
    auto impl = std::make_unique<Impl>();
    impl->ctx = ctx;
    return std::shared_ptr<Context>(new Context(std::move(impl)));
  });
}

bool Context::is_multilingual() const { return whisper_is_multilingual(impl_->ctx) != 0; }
int Context::n_vocab() const { return whisper_n_vocab(impl_->ctx); }

namespace {
Result<Transcript> full_decode_unguarded(const Context& context, std::span<const float> samples,
                                         const DecodeParams& params) {
  install_log();
  whisper_context* ctx = context.impl().ctx;
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) return fail("full: too many samples");

  std::string language;
  const bool detect = !params.language || params.language->empty() || *params.language == "auto";
  if (!detect) {
    language = *params.language;
    clear_error();
    if (whisper_lang_id(language.c_str()) < 0) return fail(fmt::format("unknown language '{}'", language));
  }

  // whisper.cpp reads a never-computed spectrogram when given no samples at
  // all; there is nothing to transcribe, so answer that without it.
  if (samples.empty()) {
    Transcript empty;
    empty.language = language;
    return empty;
  }

  clear_error();
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(ctx));
  if (!state) return fail(fmt::format("state: {}", take_error("failed to create decoding state")));

  AbortState abort;
  abort.should_abort = &params.should_abort;

  whisper_full_params fp = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  fp.greedy.best_of = 1;
  fp.language = detect ? nullptr : language.c_str();
  fp.detect_language = false;
  fp.translate = params.translate;
  fp.print_special = false;
  fp.print_progress = false;
  fp.print_realtime = false;
  fp.print_timestamps = false;
  fp.token_timestamps = params.token_timestamps;
  if (params.n_threads > 0) fp.n_threads = params.n_threads;
  if (params.should_abort) {
    fp.abort_callback = on_ggml_abort;
    fp.abort_callback_user_data = &abort;
    fp.encoder_begin_callback = on_encoder_begin;
    fp.encoder_begin_callback_user_data = &abort;
  }

  clear_error();
  const int rc = whisper_full_with_state(ctx, state.get(), fp, samples.data(), static_cast<int>(samples.size()));
  if (abort.aborted.load()) return fail("aborted");
  if (rc != 0) return fail(fmt::format("full: {}", take_error(fmt::format("decode failed ({})", rc))));

  Transcript out;
  const int lang_id = whisper_full_lang_id_from_state(state.get());
  if (const char* l = lang_id >= 0 ? whisper_lang_str(lang_id) : nullptr) out.language = l;
  const whisper_token eot = whisper_token_eot(ctx);
  const int n_segments = whisper_full_n_segments_from_state(state.get());
  out.segments.reserve(static_cast<std::size_t>(std::max(n_segments, 0)));
  for (int i = 0; i < n_segments; ++i) {
    Segment seg;
    if (const char* t = whisper_full_get_segment_text_from_state(state.get(), i)) seg.text = t;
    seg.t0 = whisper_full_get_segment_t0_from_state(state.get(), i);
    seg.t1 = whisper_full_get_segment_t1_from_state(state.get(), i);
    const int n_tokens = whisper_full_n_tokens_from_state(state.get(), i);
    seg.tokens.reserve(static_cast<std::size_t>(std::max(n_tokens, 0)));
    for (int j = 0; j < n_tokens; ++j) {
      Token tok;
      if (const char* t = whisper_full_get_token_text_from_state(ctx, state.get(), i, j)) tok.text = t;
      const whisper_token_data d = whisper_full_get_token_data_from_state(state.get(), i, j);
      tok.id = d.id;
      tok.t0 = d.t0;
      tok.t1 = d.t1;
      tok.p = d.p;
      tok.special = d.id >= eot;
      seg.tokens.push_back(std::move(tok));
    }
    out.segments.push_back(std::move(seg));
  }
  return out;
}
}  // namespace

Result<Transcript> full_decode(const Context& context, std::span<const float> samples,
                               const DecodeParams& params) {
  return guarded("full: ", [&] { return full_decode_unguarded(context, samples, params); });
}

}  // namespace engine

namespace {

const Context& context_of(const void* p) { return *static_cast<const Context*>(p); }

constexpr table::Table kTable{
    .header = {table::kAbi, sizeof(table::Table)},
    .set_log_to_stderr = [](bool on) { set_log_to_stderr(on); },
    .library_version = [] { return library_version(); },
    .context_load = [](const std::string& path, const ContextParams& params) -> Result<std::shared_ptr<void>> {
      auto c = Context::load(path, params);
      if (!c) return fail(c.error());
      return std::static_pointer_cast<void>(*c);
    },
    .is_multilingual = [](const void* c) { return context_of(c).is_multilingual(); },
    .n_vocab = [](const void* c) { return context_of(c).n_vocab(); },
    .full_decode = [](const void* c, std::span<const float> samples, const DecodeParams& params) {
      return full_decode(context_of(c), samples, params);
    },
};

}  // namespace

}  // namespace korvale::engines::whisper

KORVALE_ENGINE_ENTRY const korvale::util::lazy_library::TableHeader* korvale_whisper_table() {
  return &korvale::engines::whisper::kTable.header;
}
