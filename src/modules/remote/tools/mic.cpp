#include "modules/remote/tools/mic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/serial_queue.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/speech/nemotron/lang.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/tools/transcripts.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "modules/ui/window/overlay.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::remote::mic {

namespace {

namespace ns = nemotron::stream;
using Block = ns::NemotronStreamSession::Block;
using Session = ns::NemotronStreamSession;

// ---- The application's phone dictation ------------------------------------------

// The live session fed by this module: its sample sender and, to remove
// exactly it from the stream slot later, the session itself.
struct Stream {
  std::optional<fw::Sender<Block>> sender;
  std::weak_ptr<Session> owned;
};

// The current phone dictation. Lock order: buffer_mu, then stream_mu.
struct Dictation {
  std::mutex buffer_mu;
  std::vector<std::int16_t> buffer;
  std::mutex stream_mu;
  Stream stream;

  std::atomic<std::size_t> streamed{0};       // samples at the start of `buffer` already sent
  std::atomic<bool> stream_tried{false};      // a live session was tried for this dictation
  std::atomic<bool> stream_owned{false};      // the slot's session was put there by this module
  std::atomic<std::uint64_t> recording{0};    // generation, one more per reset
  std::atomic<bool> overlay_open{false};      // the overlay was opened for this dictation
};

constexpr float kScale = 32767.0f;

struct Cell {
  std::shared_ptr<Dictation> dictation = std::make_shared<Dictation>();
  // Showing and hiding run in the order they were asked for, so a hide never
  // overtakes the show it answers.
  std::shared_ptr<dictation::SerialQueue> overlay_jobs = std::make_shared<dictation::SerialQueue>();
};

Cell& cell(const fw::AppHandle& app) { return app.state_or_default<Cell>(); }
// The app's dictation, kept alive by the caller while it works on it.
std::shared_ptr<Dictation> dictation_of(const fw::AppHandle& app) { return cell(app).dictation; }

void log(std::string_view line) { util::log_raw(fmt::format("remote/mic: {}", line)); }

std::vector<float> to_floats(std::span<const std::int16_t> pcm) {
  std::vector<float> out(pcm.size());
  std::transform(pcm.begin(), pcm.end(), out.begin(), [](std::int16_t s) { return static_cast<float>(s) / kScale; });
  return out;
}

void stage(std::string name) { session::push_latest_to_viewer(protocol::host::DictationStage{std::move(name)}); }

// ---- Overlay ------------------------------------------------------------------------

void open_overlay(const fw::AppHandle& app) {
  cell(app).overlay_jobs->push(app, [](const fw::AppHandle& a) {
    services(a).show_overlay(a);
    a.emit("dictate://record-start", nullptr);
  });
}

void close_overlay(const fw::AppHandle& app, Dictation& d, bool hide) {
  const bool was_open = d.overlay_open.exchange(false);
  if (!was_open && !hide) return;
  cell(app).overlay_jobs->push(app, [hide](const fw::AppHandle& a) {
    a.emit("dictate://record-stop", nullptr);
    if (hide) services(a).hide_overlay(a);
  });
}

// ---- Live stream ----------------------------------------------------------------------

// Sends the samples buffered since the last block; buffer_mu and stream_mu held.
void feed_locked(Dictation& d) {
  if (!d.stream.sender) return;
  const std::size_t from = d.streamed.load();
  if (from >= d.buffer.size()) return;
  auto block = to_floats(std::span(d.buffer).subspan(from));
  if (d.stream.sender->send(std::move(block))) d.streamed.store(d.buffer.size());
}

// Ends the dictation's live feed: a new generation, no sender (closing the
// session's input), nothing streamed, no session tried. Answers the session
// this module had put in the stream slot, if any. Never called with buffer_mu.
std::weak_ptr<Session> reset_stream(Dictation& d) {
  d.recording.fetch_add(1);
  std::optional<fw::Sender<Block>> dropped;
  std::weak_ptr<Session> owned;
  {
    std::lock_guard lock(d.stream_mu);
    dropped = std::exchange(d.stream.sender, std::nullopt);
    owned = std::exchange(d.stream.owned, {});
    d.streamed.store(0);
    d.stream_tried.store(false);
  }
  return owned;
}

void open_stream(const fw::AppHandle& app, std::uint64_t generation) {
  auto slot = app.state<ns::NemotronStreamState>();
  if (!slot || slot->get().busy()) return;
  auto st = settings::io::settings_load(app);
  if (!st || st->mode == settings::types::AppMode::Cloud) return;
  auto model = whisper::models::resolve_stt_model(app, st->whisper_model);
  if (!model) return;
  auto entries = model_catalog::filter_sorted(model_catalog::current(app), model_catalog::ModelCategory::Stt);
  auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == *model; });
  if (entry == entries.end() || entry->runtime != model_catalog::ModelRuntime::Speechpack) return;
  auto locale = nemotron::lang::locale_for(st->transcribe_language);

  auto sink = std::make_shared<RemoteSink>([d = std::weak_ptr<Dictation>(dictation_of(app)), generation] {
    auto current = d.lock();
    return current && current->recording.load() == generation;
  });
  auto started = services(app).start_stream(app, *model, locale, std::move(sink));
  if (!started) return log(fmt::format("streaming unavailable: {}", started.error()));
  std::shared_ptr<Session> session = std::move(*started);
  auto sender = session ? session->sender() : std::nullopt;
  if (!sender) return log("streaming unavailable: the session takes no input");

  bool installed = false;
  std::shared_ptr<Session> displaced;  // dropped after the locks are released
  {
    // Checked under the locks, so a reset that already moved the generation
    // on can never find this session installed afterwards. What was
    // buffered before the session was ready goes to it at once, so a
    // dictation whose last chunk came early still reaches it whole.
    auto d = dictation_of(app);
    std::lock_guard buffer(d->buffer_mu);
    std::lock_guard stream(d->stream_mu);
    if (d->recording.load() == generation) {
      d->stream.sender = std::move(sender);
      d->stream.owned = session;
      displaced = slot->get().take();
      slot->get().put(session);
      d->stream_owned.store(true);
      feed_locked(*d);
      installed = true;
    }
  }
  if (!installed) return;  // the dictation ended meanwhile: the session is dropped here
  std::optional<std::string> resident;
  if (auto state = app.state<nemotron::state::NemotronState>()) resident = state->get().resident_model();
  if (resident != *model) stage("loading_model");
}

// ---- History ----------------------------------------------------------------------------

void remember(const fw::AppHandle& app, std::vector<float> samples, std::string transcript, std::string text,
              std::optional<std::string> target) {
  if (util::trim_space(text).empty()) return;
  auto st = settings::io::settings_load(app);
  if (!st) return;
  std::optional<std::string> spoken;
  if (!st->transcribe_language.empty() && st->transcribe_language != "auto") spoken = st->transcribe_language;
  std::string model = st->whisper_model;
  std::string engine = whisper::models::current_engine_label(app);
  app.runtime().spawn_blocking_detached([app, samples = std::move(samples), transcript = std::move(transcript),
                                         text = std::move(text), target = std::move(target),
                                         spoken = std::move(spoken), model = std::move(model),
                                         engine = std::move(engine)]() mutable {
    auto saved = recordings::index::save_dictation(app, samples, kRate, transcript, text, std::move(target),
                                                   std::move(spoken), std::move(model), std::move(engine));
    if (!saved) return log(fmt::format("history save failed: {}", saved.error()));
    transcripts::send_list(app);
  });
}

// Whether the translation step will try to translate `text` (so that coming
// back without a target language means it failed).
bool translation_due(const fw::AppHandle& app, const std::string& text) {
  auto st = settings::io::settings_load(app);
  if (!st || !st->translation.enabled || util::trim_space(text).empty()) return false;
  const std::string& spoken = st->transcribe_language;
  return spoken.empty() || spoken == "auto" || spoken != st->translation.target_lang;
}

}  // namespace

// ---- Entry points -------------------------------------------------------------------------

void push(std::string_view b64) {
  auto bytes = util::base64_decode_strict(b64);
  if (!bytes) return;
  auto app = host_app::current();
  if (!app) return;
  auto d = dictation_of(*app);
  if (!d->overlay_open.exchange(true)) open_overlay(*app);
  if (!d->stream_tried.exchange(true)) {
    const std::uint64_t generation = d->recording.load();
    app->runtime().spawn_detached([a = *app, generation] { open_stream(a, generation); });
  }

  std::vector<std::int16_t> pcm(bytes->size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>((*bytes)[2 * i]);
    const auto hi = static_cast<std::uint8_t>((*bytes)[2 * i + 1]);
    pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  if (!pcm.empty()) {
    auto floats = to_floats(pcm);
    for (std::size_t at = 0; at < floats.size(); at += kLevelWindow)
      audio::recording::emit_level(*app, std::span(floats).subspan(at, std::min(kLevelWindow, floats.size() - at)));
  }

  std::lock_guard buffer(d->buffer_mu);
  if (d->buffer.size() >= kMaxSamples) return;
  d->buffer.insert(d->buffer.end(), pcm.begin(), pcm.end());
  std::lock_guard stream(d->stream_mu);
  feed_locked(*d);
}

Result<std::string> finish() {
  auto app = host_app::current();
  if (!app) return fail("app not ready");
  auto d = dictation_of(*app);
  close_overlay(*app, *d, false);
  std::vector<std::int16_t> pcm;
  {
    std::lock_guard lock(d->buffer_mu);
    pcm.swap(d->buffer);
  }
  auto owned = reset_stream(*d);
  d->stream_owned.store(false);
  if (pcm.empty()) {
    close_overlay(*app, *d, true);
    return fail("no audio captured");
  }
  auto samples = to_floats(pcm);
  std::vector<std::int16_t>().swap(pcm);

  auto st = settings::io::settings_load(*app);
  const std::string language = st ? st->transcribe_language : "auto";
  const auto svc = services(*app);
  auto transcript = svc.transcribe(*app, samples, whisper::models::base_language(language));
  // A live session of this dictation that the transcription did not take
  // would keep the slot busy and so keep every later live stream out.
  if (auto session = owned.lock())
    if (auto slot = app->state<ns::NemotronStreamState>()) slot->get().clear_if(session);
  close_overlay(*app, *d, true);
  if (!transcript) return fail(transcript.error());

  stage("translating");
  const bool wanted = translation_due(*app, *transcript);
  auto [text, target] = svc.translate(*app, *transcript);
  if (wanted && !target) session::push_latest_to_viewer(protocol::host::Notice{"translate_failed"});
  remember(*app, std::move(samples), std::move(*transcript), text, target);
  return text;
}

void discard() {
  auto app = host_app::current();
  if (!app) return;
  auto d = dictation_of(*app);
  close_overlay(*app, *d, true);
  // The generation moves on first, so a session still starting can no
  // longer be installed once the slot is looked at.
  auto owned = reset_stream(*d);
  if (d->stream_owned.exchange(false))
    if (auto session = owned.lock())
      if (auto slot = app->state<ns::NemotronStreamState>()) slot->get().clear_if(session);
  std::lock_guard lock(d->buffer_mu);
  std::vector<std::int16_t>().swap(d->buffer);
}

std::size_t buffered(const fw::AppHandle& app) {
  auto d = dictation_of(app);
  std::lock_guard lock(d->buffer_mu);
  return d->buffer.size();
}

// ---- RemoteSink ---------------------------------------------------------------------------

void RemoteSink::apply(const std::string& text) {
  if (current_ && !current_()) return;
  if (text == last_) return;
  if (last_.empty()) stage("listening");
  last_ = text;
  session::push_latest_to_viewer(protocol::host::TranscriptPartial{text});
}

// ---- Services ------------------------------------------------------------------------------

Services Services::defaults() {
  Services s;
  s.show_overlay = [](const fw::AppHandle& app) { (void)window::overlay::dictation_overlay_show(app); };
  s.hide_overlay = [](const fw::AppHandle& app) { (void)window::overlay::dictation_overlay_hide(app); };
  s.start_stream = [](const fw::AppHandle& app, const std::string& model_id, const std::string& locale,
                      std::shared_ptr<ns::DeltaSink> sink) {
    return Session::start(app, kRate, model_id, locale, std::move(sink));
  };
  s.transcribe = [](const fw::AppHandle& app, std::vector<float> samples,
                    std::optional<std::string> language) -> Result<std::string> {
    namespace pl = whisper::pipeline;
    auto out = pl::transcribe(app, pl::Audio{std::move(samples), kRate},
                              pl::TranscribeOptions{std::move(language), pl::LiveSession::Use});
    if (!out) return fail(out.error());
    return std::move(out->text);
  };
  s.translate = [](const fw::AppHandle& app, const std::string& text) {
    return whisper::pipeline::maybe_translate(app, text);
  };
  return s;
}

}  // namespace korvale::remote::mic
