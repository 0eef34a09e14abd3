#include "media/audio_extract/audio_extract.hpp"

#include <cstring>

#include <fmt/format.h>

#include "framework/process.hpp"
#include "media/ffmpeg_path/ffmpeg_path.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::audio_extract {

std::vector<std::string> extract_args(const std::string& input) {
  return {"-y", "-hide_banner", "-loglevel", "error", "-i", input,  "-vn",
          "-ac", "1", "-ar", std::to_string(SAMPLE_RATE), "-f", "f32le", "-"};
}

Result<std::vector<float>> samples_from_bytes(std::string_view bytes) {
  if (bytes.empty()) return fail("no audio captured (silent track or no audio stream)");
  if (bytes.size() % 4 != 0)
    return fail(fmt::format("audio byte count {} not divisible by 4 (truncated f32)", bytes.size()));
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i])) |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 1])) << 8 |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 2])) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + 3])) << 24;
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

Result<std::pair<std::vector<float>, uint32_t>> extract_f32_samples(const fw::AppHandle& app,
                                                                   const std::filesystem::path& input) {
  const std::string in = input.string();
  if (!util::valid_utf8(in)) return fail("non-utf8 input path");
  const std::string program = ffmpeg_path::services(app).program;
  std::vector<std::string> argv{program};
  for (auto& a : extract_args(in)) argv.push_back(std::move(a));
  fw::process::Options opts;
  opts.raw_stdout = true;
  auto run = fw::process::run_detailed(argv, opts);
  if (!run) {
    if (run.error().start_errno) return fail(ffmpeg_path::start_error(program, *run.error().start_errno));
    return fail(fmt::format("spawn ffmpeg: {}", run.error().text));
  }
  if (!run->success())
    return fail(fmt::format("ffmpeg exited with {}: {}", run->status_text(), util::trim_space(run->stderr_text)));
  auto samples = samples_from_bytes(run->stdout_bytes);
  if (!samples) return std::unexpected(samples.error());
  return std::pair{std::move(*samples), SAMPLE_RATE};
}

}  // namespace korvale::audio_extract
