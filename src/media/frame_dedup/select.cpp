#include "media/frame_dedup/select.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "media/frame_dedup/codec.hpp"
#include "media/frame_dedup/hash.hpp"
#include "util/utf8.hpp"

namespace korvale::frame_dedup {

namespace fs = std::filesystem;

namespace {

float usable_fps(float fps) { return fps > 0.0f ? fps : 1.0f; }

Result<KeptFrame> copy_as(const fs::path& raw, const fs::path& kept_dir, size_t position, float fps) {
  const float t = frame_time(position, fps);
  fs::path target = kept_dir / codec::timestamp_filename(t);
  std::error_code ec;
  fs::copy_file(raw, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(fmt::format("copy {}: {}", raw.string(), ec.message()));
  return KeptFrame{std::move(target), t};
}

Result<std::vector<KeptFrame>> copy_positions(const Frames& frames, const std::vector<size_t>& positions,
                                              const fs::path& kept_dir, float fps) {
  std::vector<KeptFrame> out;
  out.reserve(positions.size());
  for (size_t p : positions) {
    auto kept = copy_as(frames[p], kept_dir, p, fps);
    if (!kept) return std::unexpected(kept.error());
    out.push_back(std::move(*kept));
  }
  return out;
}

// round(x) halves away from zero, saturating into size_t; NaN and negatives give 0.
size_t round_position(float x) {
  if (std::isnan(x) || x <= 0.0f) return 0;
  const float r = std::round(x);
  if (!(r < static_cast<float>(std::numeric_limits<size_t>::max()))) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(r);
}

}  // namespace

float frame_time(size_t i, float fps) { return static_cast<float>(i) / usable_fps(fps); }

namespace dedup {

Result<void> reset_kept_dir(const fs::path& kept_dir) {
  std::error_code ec;
  fs::create_directories(kept_dir, ec);
  if (ec) return fail(fmt::format("mkdir kept: {}", ec.message()));
  fs::directory_iterator it(kept_dir, ec);
  if (ec) return {};
  std::vector<fs::path> old;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::lossy_utf8(it->path().filename().string());
    if (name.starts_with("frame-") && name.ends_with(".webp")) old.push_back(it->path());
  }
  for (const auto& p : old) fs::remove(p, ec);
  return {};
}

Result<std::vector<KeptFrame>> dedup_by_phash(const Frames& frames, uint32_t threshold, uint64_t max_gap,
                                              const fs::path& kept_dir, float fps) {
  if (auto r = reset_kept_dir(kept_dir); !r) return std::unexpected(r.error());
  std::vector<KeptFrame> out;
  if (frames.empty()) return out;
  auto first = hash::compute_ahash(frames[0]);
  if (!first) return std::unexpected(first.error());
  auto kept0 = copy_as(frames[0], kept_dir, 0, fps);
  if (!kept0) return std::unexpected(kept0.error());
  out.push_back(std::move(*kept0));
  uint64_t last_hash = *first;
  size_t last_pos = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    auto h = hash::compute_ahash(frames[i]);
    if (!h) return std::unexpected(h.error());
    const bool keep = i == frames.size() - 1 || hash::distance(*h, last_hash) >= threshold || i - last_pos >= max_gap;
    if (!keep) continue;
    auto kept = copy_as(frames[i], kept_dir, i, fps);
    if (!kept) return std::unexpected(kept.error());
    out.push_back(std::move(*kept));
    last_hash = *h;
    last_pos = i;
  }
  return out;
}

}  // namespace dedup

namespace keep_all {

Result<std::vector<KeptFrame>> keep_all_frames(const Frames& frames, const fs::path& kept_dir, float fps) {
  if (auto r = dedup::reset_kept_dir(kept_dir); !r) return std::unexpected(r.error());
  std::vector<size_t> all(frames.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return copy_positions(frames, all, kept_dir, fps);
}

}  // namespace keep_all

namespace select {

std::vector<size_t> select_positions(const std::vector<uint64_t>& hashes, const Segments& segments,
                                     uint32_t threshold, uint64_t max_kept, float fps) {
  const size_t n = hashes.size();
  if (n == 0) return {};
  const float rate = usable_fps(fps);
  const float step = 1.0f / rate;

  std::vector<bool> speaking(n, false);
  std::set<size_t> anchors;
  for (auto [start, end] : segments) {
    const float lo = std::min(start, end) - step;
    const float hi = std::max(start, end) + step;
    for (size_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) / rate;
      if (lo <= t && t <= hi) speaking[i] = true;
    }
    const float from = std::isnan(start) ? 0.0f : std::max(start, 0.0f);
    anchors.insert(std::min(n - 1, round_position(rate * from)));
  }

  std::set<size_t> kept;
  bool in_run = false;
  uint64_t last_hash = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!speaking[i]) {
      in_run = false;
      continue;
    }
    if (!in_run || hash::distance(hashes[i], last_hash) >= threshold || anchors.contains(i)) {
      kept.insert(i);
      in_run = true;
      last_hash = hashes[i];
    }
  }
  kept.insert(0);
  kept.insert(n - 1);

  std::vector<size_t> candidates;
  for (size_t i = 1; i + 1 < n; ++i)
    if (!speaking[i] && !kept.contains(i) && hash::distance(hashes[i], hashes[i - 1]) >= threshold)
      candidates.push_back(i);

  while (kept.size() < max_kept && !candidates.empty()) {
    size_t best = 0;
    size_t best_distance = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const size_t pos = candidates[c];
      size_t nearest = std::numeric_limits<size_t>::max();
      auto above = kept.lower_bound(pos);
      if (above != kept.end()) nearest = std::min(nearest, *above - pos);
      if (above != kept.begin()) nearest = std::min(nearest, pos - *std::prev(above));
      if (c == 0 || nearest > best_distance) {
        best = c;
        best_distance = nearest;
      }
    }
    kept.insert(candidates[best]);
    candidates[best] = candidates.back();
    candidates.pop_back();
  }
  return {kept.begin(), kept.end()};
}

Result<std::vector<KeptFrame>> select_frames(const Frames& frames, const Segments& segments, uint32_t threshold,
                                             uint64_t max_kept, const fs::path& kept_dir, float fps) {
  if (auto r = dedup::reset_kept_dir(kept_dir); !r) return std::unexpected(r.error());
  if (frames.empty()) return std::vector<KeptFrame>{};
  std::vector<uint64_t> hashes;
  hashes.reserve(frames.size());
  for (const auto& f : frames) {
    auto h = hash::compute_ahash(f);
    if (!h) return std::unexpected(h.error());
    hashes.push_back(*h);
  }
  return copy_positions(frames, select_positions(hashes, segments, threshold, max_kept, fps), kept_dir, fps);
}

}  // namespace select

}  // namespace korvale::frame_dedup
