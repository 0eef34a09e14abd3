#include "media/frame_dedup/codec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"

namespace korvale::frame_dedup::codec {

namespace {

uint64_t centiseconds(float seconds) {
  if (std::isnan(seconds) || seconds <= 0.0f) return 0;
  const float scaled = std::round(seconds * 100.0f);
  if (!(scaled < 18446744073709551616.0f)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

}  // namespace

std::string timestamp_filename(float seconds) {
  const uint64_t cs = centiseconds(seconds);
  const uint64_t c = cs % 100;
  const uint64_t s = cs / 100;
  const uint64_t hours = cs / 360000;
  const uint64_t minutes = (s % 3600) / 60;
  const uint64_t secs = s % 60;
  const std::string stem = cs <= 359999 ? fmt::format("{:02}-{:02}", minutes, secs)
                                        : fmt::format("{:02}-{:02}-{:02}", hours, minutes, secs);
  if (c == 0) return fmt::format("frame-{}.webp", stem);
  return fmt::format("frame-{}-c{:02}.webp", stem, c);
}

std::optional<float> parse_timestamp_from_name(std::string_view name) {
  if (name.size() < 6 || !name.starts_with("frame-")) return std::nullopt;
  std::string_view rest = name.substr(6);
  if (rest.ends_with(".webp")) rest.remove_suffix(5);
  uint64_t cs = 0;
  std::string_view stem = rest;
  if (auto at = rest.rfind("-c"); at != std::string_view::npos) {
    auto parsed = util::parse_u64(rest.substr(at + 2));
    if (!parsed) return std::nullopt;
    cs = *parsed;
    stem = rest.substr(0, at);
  }
  std::vector<uint64_t> fields;
  size_t start = 0;
  while (true) {
    const size_t dash = stem.find('-', start);
    auto parsed = util::parse_u64(stem.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (!parsed) return std::nullopt;
    fields.push_back(*parsed);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  uint64_t total = 0;
  if (fields.size() == 2) total = sat_add(sat_mul(fields[0], 60), fields[1]);
  else if (fields.size() == 3) total = sat_add(sat_add(sat_mul(fields[0], 3600), sat_mul(fields[1], 60)), fields[2]);
  else return std::nullopt;
  return static_cast<float>(total) + static_cast<float>(cs) / 100.0f;
}

}  // namespace korvale::frame_dedup::codec
