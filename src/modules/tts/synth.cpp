#include "modules/tts/synth.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/process.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/account/settings/io.hpp"
#include "engines/tts_engine/voice_style.hpp"
#include "util/regular_file.hpp"

namespace korvale::tts::synth {

namespace fs = std::filesystem;
using tts_engine::engine::SupertonicEngine;

namespace {

constexpr std::string_view kBuiltinModel = "supertonic-3";

float clamp_speed(float speed) { return std::clamp(speed, 0.5f, 2.0f); }

// Loads the voice and runs the whole text as one engine call.
Result<std::pair<std::vector<float>, std::uint32_t>> run_engine(types::LockedEngine& eng, const fs::path& voice_file,
                                                               std::string_view text, float speed) {
  auto style = tts_engine::voice_style::load_voice_style(voice_file);
  if (!style) return fail("load voice: " + style.error());
  int rate = 0;
  auto out = eng.with([&](auto& engine) {
    rate = engine.sample_rate();
    return engine.synthesize(text, "en", *style, 8, speed, 0.3f);
  });
  if (!out) return fail("synthesize: " + out.error());
  return std::make_pair(std::move(out->first), static_cast<std::uint32_t>(std::max(rate, 0)));
}

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

std::string wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::string h;
  h += "RIFF";
  put_u32(h, 36 + data_bytes);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // integer PCM
  put_u16(h, 1);  // mono
  put_u32(h, sample_rate);
  put_u32(h, sample_rate * 2);
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

}  // namespace

Result<std::shared_ptr<types::LockedEngine>> engine_for(const fw::AppHandle& app, types::TtsState& state,
                                                        const catalog::CatalogEntry& entry) {
  if (!catalog::is_installed(app, entry)) return fail(std::string(kNotInstalled));
  types::EngineSlot::LoadGuard guard(state.engine);
  if (auto resident = guard.resident(entry.id)) {
    state.touch();
    return resident;
  }
  // The old engine goes before the new one loads: never two resident.
  guard.clear();
  auto dir = catalog::model_dir(app, entry);
  if (!dir) return std::unexpected(std::move(dir.error()));
  model_memory::load_start(app, "tts", entry.id);
  auto loaded = state.engine_loader ? state.engine_loader(*dir / "onnx") : SupertonicEngine::load(*dir / "onnx");
  if (!loaded) return fail("load tts engine: " + loaded.error());
  auto handle = std::make_shared<types::LockedEngine>(std::move(*loaded));
  guard.store(entry.id, handle);
  model_memory::load_done(app, "tts", entry.id);
  state.touch();
  return handle;
}

Result<catalog::CatalogEntry> configured_entry(const fw::AppHandle& app, const std::string& model_id) {
  if (auto e = catalog::find_tts(app, model_id)) return *e;
  if (auto e = catalog::find_tts(app, kBuiltinModel)) return *e;
  return fail("unknown tts model: " + model_id);
}

Result<std::pair<std::vector<float>, std::uint32_t>> synthesize(const fw::AppHandle& app, types::TtsState& state,
                                                                const std::string& text) {
  auto settings = settings::io::settings_load(app);
  const std::string model = settings ? settings->tts_model : std::string(kBuiltinModel);
  const std::string voice = settings ? settings->tts_voice : std::string("M1");
  const float speed = clamp_speed(settings ? settings->tts_speed : 1.05f);
  auto entry = configured_entry(app, model);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto eng = engine_for(app, state, *entry);
  if (!eng) return std::unexpected(std::move(eng.error()));
  auto voice_file = catalog::voice_path(app, *entry, voice);
  if (!voice_file) return std::unexpected(std::move(voice_file.error()));
  return run_engine(**eng, *voice_file, text, speed);
}

Result<std::pair<std::vector<float>, std::uint32_t>> preview(const fw::AppHandle& app, types::TtsState& state,
                                                             const std::string& voice, float speed) {
  auto settings = settings::io::settings_load(app);
  const std::string model = settings ? settings->tts_model : std::string(kBuiltinModel);
  auto entry = configured_entry(app, model);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The voice id is checked before anything is loaded or read.
  auto voice_file = catalog::voice_path(app, *entry, voice);
  if (!voice_file) return std::unexpected(std::move(voice_file.error()));
  auto eng = engine_for(app, state, *entry);
  if (!eng) return std::unexpected(std::move(eng.error()));
  return run_engine(**eng, *voice_file, kPreviewText, clamp_speed(speed));
}

Result<void> write_wav(const fs::path& path, std::span<const float> samples, std::uint32_t sample_rate) {
  // Whatever is not a regular file at the path (a FIFO, a device, a socket,
  // a link to one) is refused at once rather than written into or waited on.
  auto fd = util::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return fail("create wav: " + util::open_error_text(fd.error()));
  // The sizes are known up front; a count past the format's 32-bit fields is cut.
  const std::uint64_t bytes = std::min<std::uint64_t>(samples.size() * 2ull, 0xFFFFFFFFull - 36);
  if (auto w = util::write_all(fd->get(), wav_header(sample_rate, static_cast<std::uint32_t>(bytes & ~1ull))); !w)
    return fail("create wav: " + util::open_error_text(w.error()));
  std::string data;
  data.reserve(static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    const float s = samples[i];
    const float v = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f) * 32767.0f;
    put_u16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  if (auto w = util::write_all(fd->get(), data); !w) return fail("write sample: " + util::open_error_text(w.error()));
  if (::close(fd->release()) != 0) return fail(std::string("finalize: ") + std::strerror(errno));
  return {};
}

Result<void> tts_speak(const fw::AppHandle& app, types::TtsState& state, audio::playback::PlaybackState& playback,
                       std::string text) {
  auto audio = synthesize(app, state, text);
  if (!audio) return std::unexpected(std::move(audio.error()));
  audio::playback::play(playback, std::move(audio->first), audio->second);
  return {};
}

Result<void> tts_preview_voice(const fw::AppHandle& app, types::TtsState& state,
                               audio::playback::PlaybackState& playback, std::string voice, float speed) {
  auto audio = preview(app, state, voice, speed);
  if (!audio) return std::unexpected(std::move(audio.error()));
  audio::playback::play(playback, std::move(audio->first), audio->second);
  return {};
}

Result<std::string> tts_synthesize_to_wav(const fw::AppHandle& app, types::TtsState& state, std::string text) {
  auto audio = synthesize(app, state, text);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto data = app.app_data_dir();
  if (!data) return fail("app_data_dir: " + data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  const fs::path path = *data / "tts-debug.wav";
  if (auto w = write_wav(path, audio->first, audio->second); !w) return std::unexpected(std::move(w.error()));
  return fw::process::lossy_utf8(path.native());
}

}  // namespace korvale::tts::synth
