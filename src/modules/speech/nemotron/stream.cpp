#include "modules/speech/nemotron/stream.hpp"

#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/lifetime.hpp"
#include "modules/speech/nemotron/model.hpp"
#include "modules/speech/whisper/resample.hpp"
#include "util/text.hpp"

namespace korvale::nemotron::stream {

namespace {

const char* const kCancelled = "nemotron stream cancelled";

struct SourceCell {
  std::mutex mu;
  ModelSource source;
};

float window_at(std::size_t i) { return static_cast<float>(static_cast<double>(i) * 0.56); }

// One feed and its transcript under the model's lock.
Result<std::string> feed_locked(StreamModel& model, std::span<const float> samples) {
  auto m = model.lock();
  if (auto r = m->feed_chunk(samples); !r) return fail(r.error());
  return m->get_transcript();
}

// The resident Nemotron model behind the streaming interface: each use
// holds the model's own lock and calls its recognizer.
class ResidentModel final : public StreamModel {
 public:
  explicit ResidentModel(std::shared_ptr<model::NemotronModel> m) : model_(std::move(m)) {}

  std::unique_ptr<Locked> lock() override { return std::make_unique<Use>(model_->lock()); }

 private:
  class Use final : public Locked {
   public:
    explicit Use(model::NemotronModel::Locked l) : l_(std::move(l)) {}
    void reset() override { l_.recognizer.reset(); }
    Result<void> set_target_lang(const std::string& locale) override {
      auto r = l_.recognizer.set_target_lang(locale);
      if (!r) return fail(r.error().display());
      return {};
    }
    Result<void> feed_chunk(std::span<const float> samples) override {
      auto r = l_.recognizer.transcribe_chunk(samples);
      if (!r) return fail(fmt::format("nemotron chunk: {}", r.error().display()));
      return {};
    }
    std::string get_transcript() override { return l_.recognizer.get_transcript(); }
    Result<std::string> decode_full(std::span<const float> samples) override {
      l_.recognizer.reset();
      auto r = l_.recognizer.transcribe_audio(samples);
      if (!r) return fail(fmt::format("nemotron decode: {}", r.error().display()));
      return std::move(*r);
    }

   private:
    model::NemotronModel::Locked l_;
  };

  std::shared_ptr<model::NemotronModel> model_;
};

Result<std::shared_ptr<StreamModel>> resident_model(const fw::AppHandle& app, const std::string& model_id,
                                                    const std::string& locale, bool announce) {
  auto m = model::loaded_model(app, model_id, locale, announce);
  if (!m) return fail(m.error());
  return std::shared_ptr<StreamModel>(std::make_shared<ResidentModel>(std::move(*m)));
}

}  // namespace

void set_model_source(const fw::AppHandle& app, ModelSource source) {
  auto& cell = app.state_or_default<SourceCell>();
  std::lock_guard lock(cell.mu);
  cell.source = std::move(source);
}

Result<std::shared_ptr<StreamModel>> loaded_model(const fw::AppHandle& app, const std::string& model_id,
                                                  const std::string& locale, bool announce) {
  ModelSource source;
  {
    auto& cell = app.state_or_default<SourceCell>();
    std::lock_guard lock(cell.mu);
    source = cell.source;
  }
  if (!source) return resident_model(app, model_id, locale, announce);
  return source(app, model_id, locale, announce);
}

Json PartialEvent::to_json() const {
  Json j = Json::object();
  j["text"] = text;
  return j;
}

std::vector<float> Resampler::process(std::span<const float> x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  if (std::abs(ratio - 1.0) < 1e-9) return {x.begin(), x.end()};
  auto at = [&](long long k) -> float {
    if (k < 0) return has_last ? last : x[0];
    if (static_cast<std::size_t>(k) >= n) return x[n - 1];
    return x[static_cast<std::size_t>(k)];
  };
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(n) / ratio) + 2);
  while (pos <= static_cast<double>(n) - 1) {
    const double fk = std::floor(pos);
    const auto k = static_cast<long long>(fk);
    const float left = at(k);
    const float right = at(k + 1);
    out.push_back(left + (right - left) * static_cast<float>(pos - fk));
    pos += ratio;
  }
  has_last = true;
  last = x[n - 1];
  pos -= static_cast<double>(n);
  return out;
}

void WordTimeline::absorb(const std::string& transcript, float a, float b) {
  std::vector<std::string> tokens;
  const std::string joined = util::join_words(transcript);
  for (std::size_t from = 0; from < joined.size();) {
    std::size_t to = joined.find(' ', from);
    if (to == std::string::npos) to = joined.size();
    tokens.emplace_back(joined.substr(from, to - from));
    from = to + 1;
  }
  std::size_t prefix = 0;
  while (prefix < words.size() && prefix < tokens.size() && words[prefix].text == tokens[prefix]) ++prefix;
  words.resize(prefix);
  std::size_t fresh = 0;
  for (std::size_t p = prefix; p < tokens.size(); ++p)
    if (p >= times.size()) ++fresh;
  const float e = fresh == 0 ? 0.0f : std::max(b - a, 0.0f) / static_cast<float>(fresh);
  std::size_t f = 0;
  for (std::size_t p = prefix; p < tokens.size(); ++p) {
    if (p >= times.size()) {
      times.emplace_back(a + e * static_cast<float>(f), a + e * static_cast<float>(f + 1));
      ++f;
    }
    words.push_back(Word{tokens[p], times[p].first, times[p].second});
  }
}

Result<std::string> feed_and_emit(const fw::AppHandle& app, StreamModel& model, std::span<const float> samples_16k) {
  auto text = feed_locked(model, samples_16k);
  if (!text) return text;
  app.emit("recorder://partial", PartialEvent{*text}.to_json());
  return text;
}

// -- the session's worker -----------------------------------------------------------

struct NemotronStreamSession::Worker {
  // Held across each partial event and sink call, and by a cancel, so that
  // nothing is announced or typed once a cancel has returned.
  std::mutex gate;
  bool cancelled = false;  // under gate
  std::atomic<bool> stop{false};

  // Written by the worker before its task ends; read after its handle answers.
  std::optional<Result<Transcript>> result;
  bool panicked = false;

  void cancel() {
    stop.store(true);
    std::lock_guard lock(gate);
    cancelled = true;
  }

  template <class F>
  bool gated(F&& fn) {
    std::lock_guard lock(gate);
    if (cancelled) return false;
    fn();
    return true;
  }
};

namespace {

using Block = NemotronStreamSession::Block;

struct WorkerArgs {
  fw::WeakAppHandle app;
  std::stop_token stop;  // the application's: its drain ends the worker too
  fw::Receiver<Block> rx;
  std::uint32_t rate;
  std::string model_id;
  std::string locale;
  std::shared_ptr<DeltaSink> sink;
};

Result<Transcript> worker_loop(NemotronStreamSession::Worker& w, WorkerArgs& a) {
  std::shared_ptr<StreamModel> model;
  {
    auto app = a.app.upgrade();
    if (!app) return fail("nemotron stream: the application has ended");
    if (w.stop.load()) return fail(kCancelled);
    auto loaded = loaded_model(*app, a.model_id, a.locale, true);
    if (!loaded) return fail(loaded.error());
    model = std::move(*loaded);
  }
  {
    auto m = model->lock();
    m->reset();
    (void)m->set_target_lang(a.locale);
  }

  Resampler resampler(static_cast<double>(a.rate) / static_cast<double>(kTargetRate));
  std::vector<float> pending;
  WordTimeline timeline;
  std::size_t fed = 0;
  // Announces one feed's transcript; false once the session is cancelled.
  auto announce = [&](const std::string& text, float from, float to) {
    return w.gated([&] {
      if (auto app = a.app.upgrade()) app->emit("recorder://partial", PartialEvent{text}.to_json());
      timeline.absorb(text, from, to);
      if (a.sink) a.sink->apply(text);
    });
  };

  while (auto block = a.rx.recv(a.stop)) {
    if (w.stop.load()) return fail(kCancelled);
    auto converted = resampler.process(*block);
    pending.insert(pending.end(), converted.begin(), converted.end());
    std::size_t off = 0;
    while (pending.size() - off >= kFeedSamples) {
      auto text = feed_locked(*model, std::span<const float>(pending.data() + off, kFeedSamples));
      off += kFeedSamples;
      if (!text) return fail(text.error());
      if (!announce(*text, window_at(fed), window_at(fed + 1))) return fail(kCancelled);
      ++fed;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(off));
  }
  if (w.stop.load() || a.stop.stop_requested()) return fail(kCancelled);

  if (!pending.empty()) {
    if (auto text = feed_locked(*model, pending)) {
      if (!announce(*text, window_at(fed), window_at(fed + 1))) return fail(kCancelled);
      ++fed;
    }
  }
  const float last = fed > 0 ? window_at(fed - 1) : 0.0f;
  const std::vector<float> silence(kFeedSamples, 0.0f);
  for (int k = 0; k < kSilenceFeeds; ++k) {
    if (auto text = feed_locked(*model, silence))
      if (!announce(*text, last, last + kFeedSeconds)) return fail(kCancelled);
  }
  return Transcript{model->lock()->get_transcript(), std::move(timeline.words)};
}

void run_worker(std::shared_ptr<NemotronStreamSession::Worker> w, WorkerArgs a) {
  try {
    w->result = worker_loop(*w, a);
  } catch (...) {
    w->panicked = true;
  }
}

}  // namespace

// -- the session ----------------------------------------------------------------------

Result<std::shared_ptr<NemotronStreamSession>> NemotronStreamSession::start(const fw::AppHandle& app,
                                                                            std::uint32_t device_rate,
                                                                            std::string model_id, std::string locale,
                                                                            std::shared_ptr<DeltaSink> sink) {
  auto [tx, rx] = fw::channel<Block>();
  std::shared_ptr<NemotronStreamSession> session(new NemotronStreamSession());
  session->worker_ = std::make_shared<Worker>();
  WorkerArgs args{app, fw::stop_token(app), rx, device_rate, std::move(model_id), std::move(locale), std::move(sink)};
  // A task of the blocking pool: it lives as long as the stream, and the
  // application's drain waits for it (a cancel ends it at its next block).
  session->job_.emplace(app.runtime().spawn_blocking(
      [worker = session->worker_, args = std::move(args)]() mutable { run_worker(worker, std::move(args)); }));
  session->tx_ = std::move(tx);
  return session;
}

NemotronStreamSession::~NemotronStreamSession() {
  if (finished_) return;
  cancel();  // the worker ends on its own; nothing waits for it here
}

void NemotronStreamSession::cancel() {
  worker_->cancel();
  if (tx_) {
    tx_->close();  // later sends from capture clones are discarded
    tx_.reset();
  }
}

std::optional<fw::Sender<NemotronStreamSession::Block>> NemotronStreamSession::sender() const {
  std::lock_guard lock(mu_);
  return tx_;
}

Result<Transcript> NemotronStreamSession::finish() {
  std::optional<fw::JoinHandle<std::monostate>> job;
  {
    std::lock_guard lock(mu_);
    tx_.reset();
    if (finished_ || !job_) return fail("nemotron stream already finished");
    finished_ = true;
    job = std::move(job_);
    job_.reset();
  }
  // Nothing when the task was dropped (the application ended before it ran).
  if (!job->join() || worker_->panicked || !worker_->result) return fail("nemotron worker panicked");
  return std::move(*worker_->result);
}

// -- the slot -----------------------------------------------------------------------

void NemotronStreamState::put(std::shared_ptr<NemotronStreamSession> session) {
  std::shared_ptr<NemotronStreamSession> dropped;
  std::lock_guard lock(mu_);
  dropped = std::move(session_);
  session_ = std::move(session);
}

bool NemotronStreamState::busy() const {
  std::lock_guard lock(mu_);
  return session_ != nullptr;
}

std::shared_ptr<NemotronStreamSession> NemotronStreamState::take() {
  std::lock_guard lock(mu_);
  return std::move(session_);
}

void NemotronStreamState::clear() {
  std::shared_ptr<NemotronStreamSession> dropped;
  std::lock_guard lock(mu_);
  dropped = std::move(session_);
}

bool NemotronStreamState::clear_if(const std::shared_ptr<NemotronStreamSession>& session) {
  std::shared_ptr<NemotronStreamSession> dropped;
  std::lock_guard lock(mu_);
  if (!session || session_ != session) return false;
  dropped = std::move(session_);
  return true;
}

// -- whole buffers ------------------------------------------------------------------

Result<Transcript> finish_on_pool(const fw::AppHandle& app, std::shared_ptr<NemotronStreamSession> session) {
  return run_blocking<Transcript>(app, [session = std::move(session)]() { return session->finish(); });
}

namespace {

// A whole buffer at 16 kHz and the model to decode it with (announced loads).
Result<std::pair<std::vector<float>, std::shared_ptr<StreamModel>>> prepare(const fw::AppHandle& app,
                                                                            const std::string& model_id,
                                                                            std::span<const float> samples,
                                                                            std::uint32_t sample_rate,
                                                                            const std::string& locale) {
  auto s16 = whisper::engine::resample_to_16k(samples, sample_rate);
  if (!s16) return fail(s16.error());
  auto model = loaded_model(app, model_id, locale, true);
  if (!model) return fail(model.error());
  return std::pair{std::move(*s16), std::move(*model)};
}

}  // namespace

Result<Transcript> finish_or_decode(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                                    const std::string& locale, std::uint32_t sample_rate) {
  std::shared_ptr<NemotronStreamSession> held;
  if (auto st = app.state<NemotronStreamState>()) held = st->get().take();
  if (held) return finish_on_pool(app, std::move(held));
  return run_blocking<Transcript>(app, [app, model_id, samples = std::move(samples), locale,
                                        sample_rate]() -> Result<Transcript> {
    auto ready = prepare(app, model_id, samples, sample_rate, locale);
    if (!ready) return fail(ready.error());
    auto& [s16, model] = *ready;
    auto text = model->lock()->decode_full(s16);
    if (!text) return fail(text.error());
    return Transcript{std::move(*text), {}};
  });
}

Result<Transcript> decode_timed(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                                std::uint32_t sample_rate, const std::string& locale) {
  return run_blocking<Transcript>(app, [app, model_id, samples = std::move(samples), locale,
                                        sample_rate]() -> Result<Transcript> {
    auto ready = prepare(app, model_id, samples, sample_rate, locale);
    if (!ready) return fail(ready.error());
    auto& [s16, model] = *ready;
    auto locked = model->lock();
    StreamModel::Locked& m = *locked;
    m.reset();
    (void)m.set_target_lang(locale);
    WordTimeline timeline;
    std::size_t pieces = 0;
    for (std::size_t off = 0; off < s16.size(); off += kFeedSamples) {
      const std::size_t n = std::min(kFeedSamples, s16.size() - off);
      if (auto r = m.feed_chunk(std::span<const float>(s16.data() + off, n)); !r) return fail(r.error());
      ++pieces;
      timeline.absorb(m.get_transcript(), window_at(pieces - 1), window_at(pieces));
    }
    const float last = pieces > 0 ? window_at(pieces - 1) : 0.0f;
    const std::vector<float> silence(kFeedSamples, 0.0f);
    for (int k = 0; k < kSilenceFeeds; ++k)
      if (m.feed_chunk(silence)) timeline.absorb(m.get_transcript(), last, last + kFeedSeconds);
    return Transcript{m.get_transcript(), std::move(timeline.words)};
  });
}

}  // namespace korvale::nemotron::stream
