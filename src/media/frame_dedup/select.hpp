// Choosing which raw frames of a video to keep, and copying them into the
// kept folder under names that carry their time (codec.hpp).
//
// A raw frame's position i in the list (from 0) is its identity; its time is
// i / fps (fps replaced by 1 when not above 0). Every strategy answers the
// kept frames in ascending position. All calls block (decoding, copying):
// run them on the blocking pool. Nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "framework/result.hpp"

namespace korvale::frame_dedup {

struct KeptFrame {
  std::filesystem::path path;  // the copy in the kept folder
  float timestamp_s = 0.0f;
};

using Frames = std::vector<std::filesystem::path>;

// The time of position `i` at `fps`.
float frame_time(size_t i, float fps);

namespace dedup {
// Creates the kept folder (with parents; "mkdir kept: {}") and deletes its
// "frame-*.webp" files (failures there ignored).
Result<void> reset_kept_dir(const std::filesystem::path& kept_dir);
// Keeps frame 0, every frame at least `threshold` bits away from the last
// kept one, one at least every `max_gap` positions, and the last frame.
Result<std::vector<KeptFrame>> dedup_by_phash(const Frames& frames, uint32_t threshold, uint64_t max_gap,
                                              const std::filesystem::path& kept_dir, float fps);
}  // namespace dedup

namespace keep_all {
// Copies every frame; no hash is computed.
Result<std::vector<KeptFrame>> keep_all_frames(const Frames& frames, const std::filesystem::path& kept_dir, float fps);
}  // namespace keep_all

namespace select {
// (start, end) of each spoken segment, seconds.
using Segments = std::vector<std::pair<float, float>>;
// Speech-aware selection: the frames where the picture changed while the user
// spoke, each segment's start frame, both end frames, then the silent change
// points farthest from what is kept until `max_kept` (which never drops the
// frames of speech). Errors: the hash's, "copy {}: {}", "mkdir kept: {}".
Result<std::vector<KeptFrame>> select_frames(const Frames& frames, const Segments& segments, uint32_t threshold,
                                             uint64_t max_kept, const std::filesystem::path& kept_dir, float fps);
// The positions `select_frames` keeps for these hashes (no disk access).
std::vector<size_t> select_positions(const std::vector<uint64_t>& hashes, const Segments& segments,
                                     uint32_t threshold, uint64_t max_kept, float fps);
}  // namespace select

}  // namespace korvale::frame_dedup
