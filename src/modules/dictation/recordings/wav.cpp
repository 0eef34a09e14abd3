#include "modules/dictation/recordings/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.hpp"
#include "util/regular_file.hpp"

namespace korvale::recordings::wav {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxSamples = 2'147'483'629;

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}

// "write: x" -> "write <target>: x"; "rename: x" -> "rename <target>: x".
std::string with_target(const std::string& error, const fs::path& target) {
  for (std::string_view step : {"write", "sync", "rename"}) {
    std::string prefix = std::string(step) + ": ";
    if (error.starts_with(prefix))
      return fmt::format("{} {}: {}", step == "sync" ? "write" : step, target.string(), error.substr(prefix.size()));
  }
  return fmt::format("write {}: {}", target.string(), error);
}

}  // namespace

fs::path temp_path(const fs::path& target, std::string_view temp_ext) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return target.parent_path() / (stem + "." + std::string(temp_ext));
}

Result<void> atomic_write(const fs::path& target, std::string_view temp_ext, std::string_view bytes) {
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(fmt::format("mkdir: {}", ec.message()));
  }
  auto r = util::atomic_write(target, bytes, temp_path(target, temp_ext));
  if (!r) return fail(with_target(r.error(), target));
  return {};
}

Result<std::string> encode_wav_mono16(std::span<const float> samples, uint32_t rate) {
  if (samples.size() > kMaxSamples) return fail("wav too long");
  const auto n = static_cast<uint32_t>(samples.size());
  std::string b;
  b.reserve(44 + 2 * static_cast<size_t>(n));
  b += "RIFF";
  put32(b, 36 + 2 * n);
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, rate);
  put32(b, rate * 2);
  put16(b, 2);
  put16(b, 16);
  b += "data";
  put32(b, 2 * n);
  for (float x : samples) {
    int16_t s = 0;
    if (!std::isnan(x)) {
      const float v = std::trunc(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
      s = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
    put16(b, static_cast<uint16_t>(s));
  }
  return b;
}

Result<void> write_wav_mono16(const fs::path& path, std::span<const float> samples, uint32_t rate) {
  auto bytes = encode_wav_mono16(samples, rate);
  if (!bytes) return fail(bytes.error());
  return atomic_write(path, "wav.partial", *bytes);
}

Result<std::string> read_all(const fs::path& path) { return util::read_file(path); }

Result<std::pair<std::vector<float>, uint32_t>> read_wav_mono16(const fs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return fail(fmt::format("read wav: {}", bytes.error()));
  const std::string& b = *bytes;
  if (b.size() < 44) return fail("wav too short");
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
  const uint32_t rate = byte(24) | (byte(25) << 8) | (byte(26) << 16) | (byte(27) << 24);
  std::vector<float> samples((b.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(byte(44 + 2 * i) | (byte(45 + 2 * i) << 8)));
    samples[i] = static_cast<float>(v) / 32767.0f;
  }
  return std::pair{std::move(samples), rate};
}

}  // namespace korvale::recordings::wav
