#include "modules/devices/audio/recording.hpp"

#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/lifetime.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/devices/cue/cue.hpp"
#include "modules/devices/keystroke/sink.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/speech/nemotron/lang.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "platform/audio_input.hpp"
#include "platform/permissions.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"

namespace korvale::audio::recording {

namespace ai = platform::audio_input;

Json RecordingResult::to_json() const {
  return Json{{"sample_count", sample_count}, {"sample_rate", sample_rate}, {"duration_ms", duration_ms}};
}

namespace {

// A live session at the device rate, put into the live-stream slot (when the
// app has one); its sample sender.
Result<LiveSender> start_stream_session(const fw::AppHandle& app, uint32_t rate, const std::string& model_id,
                                        const std::string& locale, std::shared_ptr<nemotron::stream::DeltaSink> sink) {
  namespace ns = nemotron::stream;
  auto session = ns::NemotronStreamSession::start(app, rate, model_id, locale, std::move(sink));
  if (!session) return fail(session.error());
  auto tx = (*session)->sender();
  if (auto slot = app.state<ns::NemotronStreamState>()) slot->get().put(*session);
  if (!tx) return fail("nemotron stream already finished");
  return LiveSender([tx = *tx](std::vector<float> block) { (void)tx.send(std::move(block)); });
}

}  // namespace

Services Services::defaults() {
  Services s;
  s.microphone_authorized = [] {
    return platform::permissions::microphone_status() == platform::permissions::MicrophoneStatus::Authorized;
  };
  s.load_settings = [](const fw::AppHandle& app) { return settings::io::settings_load(app); };
  s.access_token = [](const fw::AppHandle& app) { return auth::access_token(app); };
  s.require_installed_stt = [](const fw::AppHandle& app, const settings::KorvaleSettings& st) {
    return whisper::models::require_installed_stt(app, st.whisper_model);
  };
  s.stt_models = [](const fw::AppHandle& app) {
    std::vector<SttModel> out;
    namespace mc = model_catalog;
    for (const auto& e : mc::filter_sorted(mc::current(app), mc::ModelCategory::Stt)) {
      std::string runtime;
      for (const auto& n : json_enum_names(mc::ModelRuntime{}))
        if (n.value == e.runtime) runtime = std::string(n.name);
      out.push_back({e.id, std::move(runtime)});
    }
    return out;
  };
  s.locale_for = [](std::string_view code) { return nemotron::lang::locale_for(code); };
  s.clear_live_stream = [](const fw::AppHandle& app) {
    if (auto slot = app.state<nemotron::stream::NemotronStreamState>()) slot->get().clear();
  };
  s.start_live_session = &start_stream_session;
  s.play_cue = [](const fw::AppHandle& app, uint8_t kind) { cue::play(app, kind); };
  return s;
}

// -- AudioState ---------------------------------------------------------------------

AudioState::AudioState() : core_(std::make_shared<CaptureCore>()) {}

std::pair<std::vector<float>, uint32_t> AudioState::snapshot_samples() const {
  std::vector<float> copy;
  {
    std::lock_guard lock(core_->samples_mu);
    copy = core_->samples;
  }
  std::lock_guard lock(core_->rate_mu);
  return {std::move(copy), core_->sample_rate};
}

std::optional<float> AudioState::recording_position_s() const {
  {
    std::lock_guard lock(core_->stop_mu);
    if (!core_->stop_tx) return std::nullopt;
  }
  if (!core_->for_recording.load()) return std::nullopt;
  uint32_t rate = 0;
  {
    std::lock_guard lock(core_->rate_mu);
    rate = core_->sample_rate;
  }
  if (rate == 0) return 0.0f;
  size_t n = 0;
  {
    std::lock_guard lock(core_->samples_mu);
    n = core_->samples.size();
  }
  return static_cast<float>(n) / static_cast<float>(rate);
}

std::optional<std::string> AudioState::active_device() const {
  std::lock_guard lock(core_->device_mu);
  return core_->active_device;
}

// -- block work ---------------------------------------------------------------------

std::vector<float> convert_block(const void* data, size_t bytes, BlockFormat format) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::vector<float> out;
  switch (format) {
    case BlockFormat::I16: {
      out.resize(bytes / 2);
      for (size_t i = 0; i < out.size(); ++i) {
        int16_t s;
        std::memcpy(&s, p + 2 * i, 2);
        out[i] = static_cast<float>(s) / 32767.0f;
      }
      break;
    }
    case BlockFormat::U16: {
      out.resize(bytes / 2);
      for (size_t i = 0; i < out.size(); ++i) {
        uint16_t u;
        std::memcpy(&u, p + 2 * i, 2);
        out[i] = static_cast<float>(u) / 65535.0f * 2.0f - 1.0f;
      }
      break;
    }
    case BlockFormat::F32:
      out.resize(bytes / 4);
      if (!out.empty()) std::memcpy(out.data(), p, out.size() * 4);
      break;
  }
  return out;
}

std::vector<float> to_mono(std::span<const float> block, uint16_t channels) {
  if (channels <= 1) return {block.begin(), block.end()};
  std::vector<float> mono;
  mono.reserve(block.size() / channels + 1);
  for (size_t at = 0; at < block.size(); at += channels) {
    const size_t n = std::min<size_t>(channels, block.size() - at);
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += block[at + i];
    mono.push_back(sum / static_cast<float>(n));
  }
  return mono;
}

std::pair<float, float> level(std::span<const float> mono) {
  if (mono.empty()) return {0.0f, 0.0f};
  float sum = 0, peak = 0;
  for (float s : mono) {
    sum += s * s;
    peak = std::max(peak, std::fabs(s));
  }
  return {std::sqrt(sum / static_cast<float>(mono.size())), peak};
}

void emit_level(const fw::AppHandle& app, std::span<const float> mono) {
  auto [rms, peak] = level(mono);
  app.emit("recorder://level", Json{{"rms", util::json_f32(rms)}, {"peak", util::json_f32(peak)}});
}

void push_samples(std::span<const float> block, uint16_t channels, CaptureCore& core, const fw::WeakAppHandle& app,
                  const LiveSender& live) {
  std::vector<float> mono = to_mono(block, channels);
  if (live) live(mono);
  {
    std::lock_guard lock(core.samples_mu);
    core.samples.insert(core.samples.end(), mono.begin(), mono.end());
  }
  if (auto a = app.upgrade()) emit_level(*a, mono);
}

// -- the capture thread -------------------------------------------------------------

namespace {

void emit_if_alive(const fw::WeakAppHandle& app, std::string_view event, const Json& payload) {
  if (auto a = app.upgrade()) a->emit(event, payload);
}

struct CaptureArgs {
  fw::WeakAppHandle app;
  std::stop_token stop;  // the application's
  std::shared_ptr<CaptureCore> core;
  uint64_t serial = 0;
  fw::Receiver<std::monostate> stop_rx;
  std::optional<std::string> device_name;  // none: the default input device
  std::optional<StreamPlan> plan;
  Services services;
};

Result<std::shared_ptr<ai::Device>> choose_device(ai::Host& host, const std::optional<std::string>& wanted) {
  if (wanted) {
    auto list = host.devices();
    if (!list) return fail(fmt::format("input_devices: {}", list.error()));
    for (auto& d : *list) {
      if (!d->can_capture()) continue;
      if (auto n = d->name(); n && *n == *wanted) return d;
    }
  }
  auto d = host.default_input_device();
  if (!d) return fail("no input device available");
  return d;
}

Result<void> run_recording(CaptureArgs& a) {
  auto host = ai::default_host();
  auto device = choose_device(*host, a.device_name);
  if (!device) return fail(device.error());
  auto name = (*device)->name();
  {
    std::lock_guard lock(a.core->device_mu);
    a.core->active_device = name;
  }
  emit_if_alive(a.app, "recorder://active-device", name ? Json(*name) : Json(nullptr));

  auto config = (*device)->default_input_config();
  if (!config) return fail(fmt::format("default_input_config: {}", config.error()));
  {
    std::lock_guard lock(a.core->rate_mu);
    a.core->sample_rate = config->sample_rate;
  }

  LiveSender live;
  if (a.plan) {
    std::shared_ptr<nemotron::stream::DeltaSink> sink;
    auto app = a.app.upgrade();
    if (!app) return fail("application ended");
    if (a.plan->type_mode && a.plan->live) {
      auto typing = std::make_shared<keystroke::KeystrokeSink>(a.plan->live->chars, keystroke::services(*app));
      // The record owns the sink, and the session's handle keeps the record
      // (and so the counter the sink writes) alive.
      a.plan->live->set_sink(typing);
      sink = std::shared_ptr<keystroke::KeystrokeSink>(a.plan->live, typing.get());
    }
    auto started = a.services.start_live_session(*app, config->sample_rate, a.plan->model_id, a.plan->locale, sink);
    if (!started) return fail(started.error());
    live = std::move(*started);
  }

  BlockFormat format;
  switch (config->format) {
    case ai::SampleFormat::I16: format = BlockFormat::I16; break;
    case ai::SampleFormat::U16: format = BlockFormat::U16; break;
    case ai::SampleFormat::F32: format = BlockFormat::F32; break;
    default: return fail(fmt::format("unsupported sample format: {}", ai::format_name(config->format)));
  }
  const uint16_t channels = config->channels;
  auto core = a.core;
  auto app = a.app;
  auto on_data = [core, app, live, format, channels](const void* data, size_t bytes) {
    std::vector<float> block = convert_block(data, bytes, format);
    push_samples(block, channels, *core, app, live);
  };
  auto on_error = [](const std::string& e) { util::logf("audio", "stream error: {}", e); };
  auto stream = (*device)->build_input_stream(*config, on_data, on_error);
  if (!stream) return fail(fmt::format("build_input_stream({}): {}", ai::format_name(config->format), stream.error()));
  if (auto r = (*stream)->play(); !r) return fail(fmt::format("stream.play: {}", r.error()));

  (void)a.stop_rx.recv(a.stop);  // a stop, every sender gone, or the application's end
  (*stream)->close();      // returns after the last callback
  stream->reset();
  live = nullptr;
  return {};
}

void capture_thread(CaptureArgs a) {
  auto r = run_recording(a);
  {
    std::lock_guard lock(a.core->device_mu);
    a.core->active_device.reset();
  }
  emit_if_alive(a.app, "recorder://active-device", nullptr);
  {
    std::lock_guard lock(a.core->stop_mu);
    if (a.core->start_serial.load() == a.serial) a.core->stop_tx.reset();
  }
  if (!r) {
    util::logf("audio", "recording error: {}", r.error());
    emit_if_alive(a.app, "recorder://error", Json(r.error()));
  }
}

}  // namespace

// -- start, begin, stop -------------------------------------------------------------

namespace {

struct SnapMarks {
  std::mutex mu;
  std::vector<SnapMark> pending;
};

}  // namespace

void note_snap(const fw::AppHandle& app, uint32_t number, float seconds) {
  auto& m = app.state_or_default<SnapMarks>();
  std::lock_guard lock(m.mu);
  m.pending.push_back({number, seconds});
}

std::vector<SnapMark> take_snaps(const fw::AppHandle& app) {
  auto& m = app.state_or_default<SnapMarks>();
  std::vector<SnapMark> out;
  std::lock_guard lock(m.mu);
  std::swap(out, m.pending);
  return out;
}

std::optional<StreamPlan> stream_plan_for(const fw::AppHandle& app, const settings::KorvaleSettings& s,
                                          const Services& services, const LiveRequest& request) {
  if (s.mode == settings::types::AppMode::Cloud) return std::nullopt;
  for (const auto& m : services.stt_models(app)) {
    if (m.id != s.whisper_model) continue;
    if (m.runtime != "speechpack") return std::nullopt;
    StreamPlan plan;
    plan.model_id = s.whisper_model;
    plan.locale = services.locale_for(s.transcribe_language);
    plan.type_mode = request.type_mode;
    if (plan.type_mode) plan.live = request.live ? request.live : std::make_shared<keystroke::LiveTyping>();
    return plan;
  }
  return std::nullopt;
}

Result<void> begin_capture(const fw::AppHandle& app, AudioState& state, bool for_recording,
                          const LiveRequest& request) {
  const Services services = audio::recording::services(app);
  // Settings first, outside every lock; a load error means no preference and no plan.
  std::optional<std::string> device_name;
  std::optional<StreamPlan> plan;
  if (auto s = services.load_settings(app)) {
    if (!s->audio_device.empty() && s->audio_device != "default") device_name = s->audio_device;
    if (for_recording) plan = stream_plan_for(app, *s, services, request);
  }

  // The capture is claimed under the lock: from here a second begin answers
  // "already recording", and a stop takes this capture's stop handle and its
  // end, which it waits for. The neighbours are called after the lock.
  auto& core = *state.core();
  auto [tx, rx] = fw::channel<std::monostate>();
  auto [ended_tx, ended_rx] = fw::oneshot<std::monostate>();
  uint64_t serial = 0;
  {
    std::lock_guard stop_lock(core.stop_mu);
    if (core.stop_tx) return fail("already recording");
    {
      std::lock_guard lock(core.samples_mu);
      core.samples.clear();
    }
    core.for_recording.store(for_recording);
    serial = core.start_serial.fetch_add(1) + 1;
    core.stop_tx = std::move(tx);
    core.capture_job.emplace(std::move(ended_rx));
  }
  // Only a capture that will run abandons the previous live stream.
  services.clear_live_stream(app);
  (void)take_snaps(app);

  CaptureArgs args{app.downgrade(), fw::stop_token(app), state.core(), serial, std::move(rx), std::move(device_name),
                   std::move(plan), services};
  // A task of the blocking pool for as long as the capture runs. Its end is
  // announced through `ended_tx` (a task the runtime drops closes it, so a
  // waiting stop never hangs).
  (void)app.runtime().spawn_blocking([args = std::move(args), ended = std::move(ended_tx)]() mutable {
    capture_thread(std::move(args));
    ended.send(std::monostate{});
  });
  return {};
}

Result<void> start_recording(const fw::AppHandle& app, AudioState& state, const LiveRequest& request) {
  const Services services = audio::recording::services(app);
  if (!services.microphone_authorized()) return fail("mic permission denied");
  auto s = services.load_settings(app);
  if (!s) return fail(s.error());
  if (s->mode == settings::types::AppMode::Cloud) {
    if (!services.access_token(app)) return fail("Sign in to use cloud transcription. Open Settings → Account.");
  } else if (auto r = services.require_installed_stt(app, *s); !r) {
    return fail(r.error());
  }
  if (auto r = begin_capture(app, state, true, request); !r) return r;
  if (!request.quiet_start) {
    cue::state(app).START_PLAYED.store(true);
    services.play_cue(app, 0);
  }
  return {};
}

Result<RecordingResult> stop_recording(const fw::AppHandle& app, AudioState& state) {
  const Services services = audio::recording::services(app);
  auto& core = *state.core();
  std::optional<fw::Sender<std::monostate>> tx;
  std::optional<fw::JoinHandle<std::monostate>> job;
  {
    std::lock_guard lock(core.stop_mu);
    tx = std::move(core.stop_tx);
    core.stop_tx.reset();
    job = std::move(core.capture_job);
    core.capture_job.reset();
  }
  if (tx) (void)tx->send(std::monostate{});
  tx.reset();
  if (cue::state(app).START_PLAYED.exchange(false)) services.play_cue(app, 1);
  // The capture has closed its device (after the last block) once its task ends.
  if (job) (void)job->join();
  RecordingResult out;
  std::lock_guard samples_lock(core.samples_mu);
  std::lock_guard rate_lock(core.rate_mu);
  out.sample_count = core.samples.size();
  out.sample_rate = core.sample_rate;
  out.duration_ms = out.sample_rate == 0 ? 0 : out.sample_count * 1000 / out.sample_rate;
  return out;
}

}  // namespace korvale::audio::recording
