// The write side of the video editor: dropped frames, corrected transcript
// segments, the video's own prompt text, exports of the source and of
// montages, and opening a frame or the frames folder; plus the resolvers the
// clipboard's video commands share.
//
// Files of the video folder are replaced atomically (a torn dropped.json,
// transcript or prompt.md would break the editor), with the prompt's folder
// held for writing ("prompt {id} not found" once it was deleted). Opening and revealing go
// through `Desktop`, a per-app cell: by default the platform opener
// (xdg-open) and, for a reveal, the file manager's ShowItems call on the
// session bus (gdbus), else the parent folder opened; tests record instead.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/capture/video/types.hpp"

namespace korvale::video::session {

using VideoSegment = types::TranscriptSegment;

class Desktop {
 public:
  // Each answers the system's reason when the helper could not be started
  // (its exit status is not looked at).
  using Fn = std::function<Result<void>(const std::string& path)>;
  void set(Fn open, Fn reveal);
  Fn open() const;
  Fn reveal() const;

 private:
  mutable std::mutex mu_;
  Fn open_, reveal_;
};

// The default reveal: ShowItems on the session bus when one answers, else
// the parent folder opened.
Result<void> reveal_with_file_manager(const std::string& path);

// `video_export_dir` when not blank (as written), else "<content root>/exports";
// created ("mkdir export dir: {}").
Result<std::filesystem::path> export_dir(const fw::AppHandle& app);
// "invalid frame name" (a "/" or ".." anywhere), "frame not found" (also for
// an empty name), "non-utf8 frame path".
Result<std::string> resolve_frame_path(const fw::AppHandle& app, const std::string& id, const std::string& name);
// "source video not found".
Result<std::string> resolve_source_path(const fw::AppHandle& app, const std::string& id);

Result<void> video_set_dropped(const fw::AppHandle& app, std::string id, std::vector<std::string> dropped);
Result<void> video_save_segments(const fw::AppHandle& app, std::string id, std::vector<VideoSegment> segments);
Result<void> video_save_prompt(const fw::AppHandle& app, std::string id, std::string markdown);
Result<std::string> video_save_source(const fw::AppHandle& app, std::string id);
Result<Json> video_save_montage(const fw::AppHandle& app, std::string id, std::vector<std::string> images, bool reveal);
Result<void> video_open_frame(const fw::AppHandle& app, std::string id, std::string file);
Result<void> video_reveal_kept(const fw::AppHandle& app, std::string id);

// The clipboard's video commands: the source path as text, and draft drags
// of the source or of one frame.
Result<void> clipboard_copy_video_path(const fw::AppHandle& app, std::string id);
Result<void> clipboard_start_video_drag(const fw::AppHandle& app, std::string window_label, std::string id);
Result<void> clipboard_start_frame_drag(const fw::AppHandle& app, std::string window_label, std::string id,
                                        std::string file);

}  // namespace korvale::video::session
