// The sound track of a video as mono 32-bit float samples at 16000 Hz,
// decoded by ffmpeg ("-f f32le" to standard output).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::audio_extract {

inline constexpr uint32_t SAMPLE_RATE = 16000;

// The arguments after the program.
std::vector<std::string> extract_args(const std::string& input);

// Little-endian f32 samples of ffmpeg's output. Errors: "no audio captured
// (silent track or no audio stream)" for no byte, "audio byte count {} not
// divisible by 4 (truncated f32)".
Result<std::vector<float>> samples_from_bytes(std::string_view bytes);

// Runs the app's ffmpeg over `input` and answers (samples, 16000). Standard error is
// read while the samples arrive (never a full pipe). Errors: "non-utf8 input
// path", the not-found hint, "spawn ffmpeg: {}", "ffmpeg exited with
// {status}: {trimmed stderr}", and those of `samples_from_bytes`.
Result<std::pair<std::vector<float>, uint32_t>> extract_f32_samples(const fw::AppHandle& app,
                                                                   const std::filesystem::path& input);

}  // namespace korvale::audio_extract
