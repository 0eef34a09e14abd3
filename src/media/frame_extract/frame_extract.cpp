#include "media/frame_extract/frame_extract.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "framework/process.hpp"
#include "media/ffmpeg_path/ffmpeg_path.hpp"
#include "media/image/image.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::frame_extract {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "frame-";

// The frame number of "frame-<digits>.<ext>", if the name has that form.
std::optional<uint64_t> frame_number(const fs::path& p) {
  const std::string name = p.filename().string();
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot <= kPrefix.size()) return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(kPrefix.size(), dot - kPrefix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto n = util::parse_u64(digits);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace

void sort_by_frame_number(FrameList& frames) {
  std::stable_sort(frames.begin(), frames.end(), [](const fs::path& a, const fs::path& b) {
    auto na = frame_number(a), nb = frame_number(b);
    if (na && nb) return *na < *nb;
    if (na != nb) return na.has_value();  // numbered names first
    return a < b;
  });
}

std::string fps_filter(float rate) {
  std::string text = util::format_f32(rate);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return "fps=" + text;
}

std::vector<std::string> extract_args(const std::string& input, const std::string& pattern, float rate) {
  return {"-y", "-hide_banner", "-loglevel", "error", "-i", input, "-vf", fps_filter(rate), pattern};
}

Result<FrameList> extract_frames(const fw::AppHandle& app, const fs::path& input, const fs::path& output_dir,
                                 float rate) {
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail(fmt::format("mkdir frames: {}", ec.message()));
  const std::string in = input.string();
  if (!util::valid_utf8(in)) return fail("non-utf8 input path");
  const std::string pattern = (output_dir / (std::string(kPrefix) + "%04d.png")).string();
  if (!util::valid_utf8(pattern)) return fail("non-utf8 output pattern");

  const std::string program = ffmpeg_path::services(app).program;
  std::vector<std::string> argv{program};
  for (auto& a : extract_args(in, pattern, rate)) argv.push_back(std::move(a));
  auto run = fw::process::run_detailed(argv);
  if (!run) {
    if (run.error().start_errno) return fail(ffmpeg_path::start_error(program, *run.error().start_errno));
    return fail(fmt::format("spawn ffmpeg: {}", run.error().text));
  }
  if (!run->success())
    return fail(fmt::format("ffmpeg exited with {}: {}", run->status_text(), util::trim_space(run->stderr_text)));

  auto job = app.runtime().spawn_blocking([dir = output_dir]() -> Result<FrameList> {
    try {
      return transcode_pngs_to_webp(dir);
    } catch (const std::exception& e) {
      return fail(fmt::format("join: {}", e.what()));
    }
  });
  auto joined = job.join();
  if (!joined) return fail("join: task was cancelled");
  return std::move(*joined);
}

Result<FrameList> transcode_pngs_to_webp(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read_dir: {}", ec.message()));
  FrameList pngs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("entry: {}", ec.message()));
    const std::string name = it->path().filename().string();
    if (name.size() < 6 || !util::valid_utf8(name) || !name.starts_with(kPrefix) || !name.ends_with(".png")) continue;
    pngs.push_back(it->path());
  }
  if (ec) return fail(fmt::format("entry: {}", ec.message()));
  sort_by_frame_number(pngs);

  FrameList written;
  for (const auto& png : pngs) {
    fs::path webp = png;
    webp.replace_extension("webp");
    auto decoded = image::decode_file(png);
    if (!decoded) return fail(fmt::format("open {}: {}", png.string(), decoded.error()));
    auto encoded = image::encode_webp_lossless(*decoded, image::WebpEffort::fast);
    if (!encoded) return fail(fmt::format("save {}: {}", webp.string(), encoded.error()));
    if (auto w = util::write_regular(webp, *encoded); !w) return fail(fmt::format("save {}: {}", webp.string(), w.error()));
    fs::remove(png, ec);
    written.push_back(std::move(webp));
  }
  return written;
}

Result<FrameList> list_frames(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return FrameList{};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read_dir frames: {}", ec.message()));
  FrameList out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("next_entry: {}", ec.message()));
    const std::string name = util::lossy_utf8(it->path().filename().string());
    if (name.starts_with(kPrefix) && name.ends_with(".webp")) out.push_back(it->path());
  }
  if (ec) return fail(fmt::format("next_entry: {}", ec.message()));
  sort_by_frame_number(out);
  return out;
}

}  // namespace korvale::frame_extract
