#include "media/frame_dedup/io.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "media/frame_dedup/codec.hpp"
#include "util/utf8.hpp"

namespace korvale::frame_dedup::io {

namespace fs = std::filesystem;

void sort_kept(std::vector<fs::path>& paths) {
  // The time of each name, computed once; a strict weak order: timed names by
  // time, then the rest by path.
  std::vector<std::pair<std::optional<float>, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) {
    const std::string name = p.filename().string();
    std::optional<float> t;
    if (util::valid_utf8(name)) t = codec::parse_timestamp_from_name(name);
    keyed.emplace_back(t, std::move(p));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) return *a.first < *b.first;
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    return a.second < b.second;
  });
  paths.clear();
  for (auto& [t, p] : keyed) paths.push_back(std::move(p));
}

Result<std::vector<fs::path>> list_kept(const fs::path& kept_dir) {
  std::error_code ec;
  if (!fs::exists(kept_dir, ec)) return std::vector<fs::path>{};
  fs::directory_iterator it(kept_dir, ec);
  if (ec) return fail(fmt::format("read_dir kept: {}", ec.message()));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("entry: {}", ec.message()));
    const std::string name = util::lossy_utf8(it->path().filename().string());
    if (name.starts_with("frame-") && name.ends_with(".webp")) out.push_back(it->path());
  }
  if (ec) return fail(fmt::format("entry: {}", ec.message()));
  sort_kept(out);
  return out;
}

}  // namespace korvale::frame_dedup::io
