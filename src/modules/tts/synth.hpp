// The speech-engine cache and the one-shot synthesis path.
//
// `engine_for` hands out the resident engine of a catalogue entry, loading it
// (and dropping any other first) when needed, with "model://load-start" and
// "model://load-done" {"runtime": "tts", "model": id} around a load. Loads are
// serialised by the slot's load guard; the state's reads (`resident_model`,
// `is_loaded`, `idle`) answer at once, also during a load.
//
// `synthesize` speaks a whole text with the model, voice and speed of the
// settings (built-in values when they cannot be read; the speed clamped to
// 0.5 … 2.0), in "en", 8 steps, 0.3 s between chunks. The engine's own mutex
// is held for the whole engine call. The bodies block; call them from
// runtime workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/tts/catalog.hpp"
#include "modules/tts/types.hpp"

namespace korvale::tts::synth {

// "Speech model not installed — download it in Settings → Text-to-speech."
inline constexpr std::string_view kNotInstalled =
    "Speech model not installed \u2014 download it in Settings \u2192 Text-to-speech.";

// The fixed sentence of a voice preview.
inline constexpr std::string_view kPreviewText = "Hello, I'm Korvale \u2014 this is how I'll read your text.";

Result<std::shared_ptr<types::LockedEngine>> engine_for(const fw::AppHandle& app, types::TtsState& state,
                                                        const catalog::CatalogEntry& entry);

// The settings' entry, else "supertonic-3", else "unknown tts model: {id}".
Result<catalog::CatalogEntry> configured_entry(const fw::AppHandle& app, const std::string& model_id);

// Samples and their rate.
Result<std::pair<std::vector<float>, std::uint32_t>> synthesize(const fw::AppHandle& app, types::TtsState& state,
                                                                const std::string& text);

// The preview sentence in `voice` at `speed` (clamped) with the settings'
// model; the voice id is checked before anything is loaded or read.
Result<std::pair<std::vector<float>, std::uint32_t>> preview(const fw::AppHandle& app, types::TtsState& state,
                                                             const std::string& voice, float speed);

// Mono 16-bit PCM WAV, written straight over `path`: each sample clamped to
// ±1, times 32767, truncated. Errors: "create wav: {}", "write sample: {}",
// "finalize: {}".
Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate);

// Command bodies: synthesise, then hand the samples to playback and answer
// (without waiting for the speech to end). Nothing is kept for replay.
Result<void> tts_speak(const fw::AppHandle& app, types::TtsState& state, audio::playback::PlaybackState& playback,
                       std::string text);
Result<void> tts_preview_voice(const fw::AppHandle& app, types::TtsState& state,
                               audio::playback::PlaybackState& playback, std::string voice, float speed);

// Command body: writes "<app data>/tts-debug.wav" and answers its path.
Result<std::string> tts_synthesize_to_wav(const fw::AppHandle& app, types::TtsState& state, std::string text);

}  // namespace korvale::tts::synth
