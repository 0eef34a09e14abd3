// Prompt text from a processed video: its kept frames as `@frame-mm-ss`
// tokens with the user's words beside the frame on screen while they spoke,
// optionally polished by a language model, and the copies of text, frames or
// both to the pasteboard. Nothing here writes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/account/settings/types.hpp"

namespace korvale::video::compile {

// The headers of the two layouts (265 and 158 bytes) and the polish step's
// system prompt (1,676 bytes).
extern const std::string_view BY_FRAME_HEADER;
extern const std::string_view TIMELINE_HEADER;
extern const std::string_view POLISH_SYSTEM_PROMPT;

struct FrameEntry {
  std::string token;  // "@frame-00-04"
  float time = 0.0f;
};
struct WordEntry {
  float start = 0.0f;
  std::string text;  // trimmed, never empty
};
struct SegmentEntry {
  float start = 0.0f;
  float end = 0.0f;
  std::string text;
};

// "mm:ss" below an hour, "h:mm:ss" from one; rounded halves away from zero,
// negatives and NaN as 0.
std::string time_label(float seconds);
// Per frame: "[label] token", the quoted words said from its time to the next
// frame's (the first frame from the very start, the last to the end), a blank line.
std::string compose_by_frame(const std::vector<FrameEntry>& frames, const std::vector<WordEntry>& words);
// Frames and segments in time order (a frame before a segment at the same
// time): "[label] token" / "[start – end] text", each followed by a blank line.
std::string compose_timeline(const std::vector<FrameEntry>& frames, const std::vector<SegmentEntry>& segments);
// The existing frame files that `text` names (@frame-…), once each, in order
// of first mention.
std::vector<std::filesystem::path> referenced_frame_paths(std::string_view text, const std::filesystem::path& dir);

struct CompiledPrompt {
  std::string markdown;
  uint32_t frame_count = 0;
  bool polished = false;
  Json to_json() const;
};

// The language-model rewrite: a per-app cell, by default the provider key's
// lookup (an unreadable key counts as none) and the transform dispatch; tests
// replace it with `set`. A failure keeps the composed text.
using TransformFn = std::function<Result<std::string>(const fw::AppHandle&, const settings::types::LlmConfig& llm,
                                                      const std::string& system_prompt, const std::string& text)>;
class Transform {
 public:
  void set(TransformFn fn);
  TransformFn get() const;

 private:
  mutable std::mutex mu_;
  TransformFn fn_;
};

Result<CompiledPrompt> compile_prompt_inner(const fw::AppHandle& app, const std::string& prompt_id,
                                            const std::string& video_id, bool polish);

Result<Json> video_compile_prompt(const fw::AppHandle& app, std::string id, bool polish);
Result<void> video_copy_markdown(const fw::AppHandle& app, std::string markdown);
Result<uint64_t> video_copy_frame_paths(const fw::AppHandle& app, std::string id);
Result<uint64_t> video_copy_frames(const fw::AppHandle& app, std::string id);
Result<uint64_t> video_copy_bundle(const fw::AppHandle& app, std::string id);

}  // namespace korvale::video::compile
