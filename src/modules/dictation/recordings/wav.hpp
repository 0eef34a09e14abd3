// WAV files of the recordings library and the library's atomic write.
//
// Layout written (little-endian): a 44-byte header — "RIFF", 36 + 2n, "WAVE",
// "fmt ", 16, PCM (1), one channel, rate r, 2r bytes per second, 2 bytes per
// frame, 16 bits, "data", 2n — then n signed 16-bit samples; nothing else.
// Reading takes the rate from byte 24 and every two bytes after byte 44 as a
// sample, whatever the rest of the header says.
//
// Stateless; thread-safe (callers order writes to one file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace korvale::recordings::wav {

// Writes `bytes` to `target` through a sibling whose name is the target's
// with its extension replaced by `temp_ext` ("meeting.wav" with "wav.partial"
// is written as "meeting.wav.partial"), then renamed over the target. The
// parent folder is created when missing. Errors: "mkdir: {}", "write {}: {}",
// "rename {}: {}" (the target's path, the system's reason). The target is
// either the old file or the complete new one.
Result<void> atomic_write(const std::filesystem::path& target, std::string_view temp_ext, std::string_view bytes);

// The sibling `atomic_write` writes through.
std::filesystem::path temp_path(const std::filesystem::path& target, std::string_view temp_ext);

// The WAV bytes for `samples` at `rate`: each sample clamped to [-1, 1],
// times 32767, truncated toward zero; NaN gives 0. Error: "wav too long"
// beyond what the 32-bit size fields hold.
Result<std::string> encode_wav_mono16(std::span<const float> samples, uint32_t rate);

// Encodes and stores with `atomic_write` and "wav.partial".
Result<void> write_wav_mono16(const std::filesystem::path& path, std::span<const float> samples, uint32_t rate);

// The whole content of a file; the error is the system's reason alone.
Result<std::string> read_all(const std::filesystem::path& path);

// The samples (each 16-bit value / 32767) and the rate. Errors:
// "read wav: {}", "wav too short" (under 44 bytes).
Result<std::pair<std::vector<float>, uint32_t>> read_wav_mono16(const std::filesystem::path& path);

}  // namespace korvale::recordings::wav
