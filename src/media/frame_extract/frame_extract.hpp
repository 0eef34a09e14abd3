// Still frames of a video: ffmpeg writes numbered PNGs at a fixed rate, which
// are turned into lossless WebP one at a time (each PNG deleted once its WebP
// exists), and the listing of a folder's frames.
//
// Raw frame names: "frame-" + the frame number (at least four digits,
// counting from 1) + ".png" while ffmpeg writes them, ".webp" afterwards.
// Frame lists are full paths ordered by frame number (so frame-10000 follows
// frame-9999); names whose number cannot be read follow, by path.
//
// Thread-safety: free functions; nothing locks the folders, so two runs into
// one folder would mix their files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::frame_extract {

using FrameList = std::vector<std::filesystem::path>;

// The filter argument for a rate: "fps=" and the rate's shortest decimal
// form (1.0 -> "fps=1", 2.5 -> "fps=2.5").
std::string fps_filter(float rate);

// The arguments after the program for an extraction.
std::vector<std::string> extract_args(const std::string& input, const std::string& pattern, float rate);

// Runs ffmpeg over `input` into `output_dir` at `rate` frames per second and
// transcodes the PNGs on the blocking pool; answers the WebP frames written.
// Nothing in the folder is removed first. Errors: "mkdir frames: {}",
// "non-utf8 input path", "non-utf8 output pattern", the not-found hint,
// "spawn ffmpeg: {}", "ffmpeg exited with {status}: {trimmed stderr}",
// "join: {}", and those of `transcode_pngs_to_webp`.
Result<FrameList> extract_frames(const fw::AppHandle& app, const std::filesystem::path& input,
                                 const std::filesystem::path& output_dir, float rate);

// Converts every "frame-*.png" of the folder to lossless WebP, lowest frame
// number first; answers the WebPs written. Stops at the first failure,
// leaving the frames converted so far as WebP: "read_dir: {}", "entry: {}",
// "open {png}: {}", "save {webp}: {}". Blocking: run it on the blocking pool.
Result<FrameList> transcode_pngs_to_webp(const std::filesystem::path& dir);

// The "frame-*.webp" files of a folder, ordered as above; empty when the
// folder does not exist. Errors: "read_dir frames: {}", "next_entry: {}".
Result<FrameList> list_frames(const std::filesystem::path& dir);

// Orders frame paths by the number in their names (see above); stable.
void sort_by_frame_number(FrameList& frames);

}  // namespace korvale::frame_extract
