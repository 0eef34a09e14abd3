// The read side of the video editor: the list of a prompt's videos, one
// video's detail, its frames as inline images, and deleting a video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/capture/video/types.hpp"

namespace korvale::video::session {

// The folder birth time the list sorts by (per-app cell, so tests can set
// it); by default the folder's own statx birth time, none when unknown.
struct BirthTime {
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> fn;
};

// The videos of `prompt_id`, newest first (equal times in folder order). The
// id is checked ("invalid id: …"): agents name prompts themselves. Folders
// named ".*" or "*.tmp" and plain files are not listed; a missing videos
// folder lists as empty. Errors: "read_dir videos: {}", "next_entry: {}".
Result<std::vector<types::VideoSession>> list_for(const fw::AppHandle& app, const std::string& prompt_id);

Result<Json> video_list(const fw::AppHandle& app);
Result<Json> video_get_detail(const fw::AppHandle& app, std::string id);
Result<Json> video_kept_frames(const fw::AppHandle& app, std::string id);
Result<void> video_delete(const fw::AppHandle& app, std::string id);

}  // namespace korvale::video::session
