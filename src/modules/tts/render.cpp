#include "modules/tts/render.hpp"

#include <algorithm>
#include <cmath>

#include "modules/account/settings/io.hpp"
#include "modules/tts/catalog.hpp"
#include "modules/tts/synth.hpp"
#include "engines/tts_engine/chunk.hpp"
#include "engines/tts_engine/voice_style.hpp"
#include "util/log.hpp"

namespace korvale::tts::render {

namespace pb = audio::playback;
namespace fs = std::filesystem;

namespace {

constexpr float kGapSeconds = 0.3f;

struct Rendered {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::uint64_t duration_ms = 0;
};

// An error text, nothing (no chunks, or cancelled), or the whole speech.
struct Outcome {
  std::optional<std::string> error;
  std::optional<Rendered> rendered;
};

Outcome error_of(std::string e) { return Outcome{std::move(e), std::nullopt}; }

std::string code_for(std::string_view error) {
  return error.find("not installed") != std::string_view::npos ? "not-installed" : "failed";
}

Outcome render_worker(const fw::AppHandle& app, const fs::path& voice_file, const std::string& lang,
                      const std::string& text, const std::string& badge, types::LockedEngine& locked,
                      pb::PlaybackState& playback, const std::atomic<bool>& cancel, float speed) {
  auto style = tts_engine::voice_style::load_voice_style(voice_file);
  if (!style) return error_of("load voice: " + style.error());
  auto chunks = tts_engine::chunk::chunk_text(text, tts_engine::chunk::max_chars_for(lang));
  std::erase_if(chunks, [](const std::string& c) { return c.empty(); });
  if (chunks.empty()) return {};

  std::vector<float> durations;
  float total = 0;
  for (const auto& c : chunks) {
    auto d = locked.with([&](auto& engine) { return engine.predict_duration(c, lang, *style, speed); });
    if (!d) return error_of("duration: " + d.error());
    durations.push_back(*d);
    total += *d;
  }
  const auto rate = static_cast<std::uint32_t>(std::max(locked.with([](auto& engine) { return engine.sample_rate(); }), 0));
  // Every playback call goes through `own`: it runs only while this session
  // still owns the playback (its cancel flag clear, checked under the
  // producers' turn), and feeds only the stream this worker began. A
  // superseded worker thus never ends, empties or fills a newer session's
  // stream.
  std::uint64_t stream = 0;
  auto own = [&](const std::function<void()>& step) { return session::while_owner(playback, cancel, step); };
  if (!own([&] { stream = pb::playback_begin(playback, rate); })) return {};
  auto finish = [&] { (void)own([&] { pb::playback_finish_to(playback, stream); }); };
  const std::vector<float> gap(static_cast<std::size_t>(static_cast<float>(rate) * kGapSeconds), 0.0f);
  const auto duration_ms = static_cast<std::uint64_t>(
      (static_cast<float>(chunks.size() - 1) * kGapSeconds + total) * 1000.0f);

  Rendered out{{}, rate, duration_ms};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (cancel.load()) {
      finish();
      return {};
    }
    auto samples =
        locked.with([&](auto& engine) { return engine.render_chunk(chunks[i], lang, *style, 8, cancel, durations[i]); });
    if (!samples) {
      // Audio already queued plays out, and the stream then ends.
      finish();
      return error_of("render: " + samples.error());
    }
    // None: the engine saw the cancel flag. A flag set during the last
    // step ends the render here too, so a superseded session says nothing more.
    if (!*samples || cancel.load()) {
      finish();
      return {};
    }
    if (i > 0) out.samples.insert(out.samples.end(), gap.begin(), gap.end());
    out.samples.insert(out.samples.end(), (*samples)->begin(), (*samples)->end());
    const bool fed = own([&] {
      if (i == 0)
        app.emit("tts://speaking", Json{{"text", text}, {"duration_ms", duration_ms}, {"badge", badge}});
      else
        pb::playback_push_to(playback, stream, gap, rate);
      pb::playback_push_to(playback, stream, std::move(**samples), rate);
    });
    if (!fed) return {};  // superseded (or stopped) meanwhile
  }
  finish();
  return Outcome{std::nullopt, std::move(out)};
}

}  // namespace

void run_synthesis(const fw::AppHandle& app, types::TtsState& state, const std::string& text, const std::string& lang,
                   const std::string& badge, const session::SpeakingSession& s, pb::PlaybackState& playback) {
  auto settings = settings::io::settings_load(app);
  const std::string model = settings ? settings->tts_model : std::string("supertonic-3");
  const std::string voice = settings ? settings->tts_voice : std::string("M1");
  const float speed = std::clamp(settings ? settings->tts_speed : 1.05f, 0.5f, 2.0f);

  auto entry = catalog::find_tts(app, model);
  if (!entry) return session::fail(app, "failed", s);
  auto engine = synth::engine_for(app, state, *entry);
  if (!engine) {
    util::logf("tts", "run_synthesis: {}", engine.error());
    return session::fail(app, code_for(engine.error()), s);
  }
  auto voice_file = catalog::voice_path(app, *entry, voice);
  if (!voice_file) return session::fail(app, "failed", s);

  app.emit("tts://synthesizing", Json{{"label", "Generating speech\u2026"}, {"badge", badge}});
  session::spawn_progress(app, playback, s);

  auto job = app.runtime().spawn_blocking([app, file = *voice_file, lang, text, badge, eng = *engine,
                                           playback = playback, cancel = s.cancel_flag, speed]() mutable {
    return render_worker(app, file, lang, text, badge, *eng, playback, *cancel, speed);
  });
  auto outcome = job.join();
  if (!outcome) {
    util::log_line("tts", "run_synthesis join: the render worker was dropped");
    return session::fail(app, "failed", s);
  }
  if (outcome->error) {
    util::logf("tts", "run_synthesis: {}", *outcome->error);
    return session::fail(app, code_for(*outcome->error), s);
  }
  if (outcome->rendered) {
    auto& r = *outcome->rendered;
    std::lock_guard lock(state.cached_mu);
    state.cached_speech = types::CachedSpeech{text, voice, badge, std::move(r.samples), r.duration_ms, speed, r.rate};
  }
  session::await_done(app, playback, s);
}

void play_session(const fw::AppHandle& app, std::vector<float> samples, std::uint32_t sample_rate,
                  const std::string& text, const std::string& badge, std::uint64_t duration_ms,
                  pb::PlaybackState& playback, const session::SpeakingSession& s) {
  app.emit("tts://speaking", Json{{"text", text}, {"duration_ms", duration_ms}, {"badge", badge}});
  session::spawn_progress(app, playback, s);
  // Only while this session still owns the playback: a newer session that
  // began meanwhile keeps its own stream.
  (void)session::while_owner(playback, *s.cancel_flag, [&] { pb::play(playback, std::move(samples), sample_rate); });
  session::await_done(app, playback, s);
}

}  // namespace korvale::tts::render
