// The kept frames of a folder in time order.
#pragma once

#include <filesystem>
#include <vector>

#include "framework/result.hpp"

namespace korvale::frame_dedup::io {

// The "frame-*.webp" files of `kept_dir`: names that parse as times
// (codec.hpp) first, by time (equal times in folder order), then the others
// by path. Empty when the folder does not exist. Errors: "read_dir kept: {}",
// "entry: {}". Blocking.
Result<std::vector<std::filesystem::path>> list_kept(const std::filesystem::path& kept_dir);

// The same ordering over paths already listed (stable).
void sort_kept(std::vector<std::filesystem::path>& paths);

}  // namespace korvale::frame_dedup::io
