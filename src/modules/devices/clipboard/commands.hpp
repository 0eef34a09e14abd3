// The clipboard and drag commands: each resolves what it was given (screenshot
// ids, paths) into text or files and hands them to the pasteboard writes or to
// a file drag. No state of their own; no events.
//
// Folders: the bundle follows the store's rule (exactly "draft" → the draft,
// else the active prompt); copying paths and the screenshot drags follow the
// drag rule (exactly "prompt" → the active prompt, else the draft); the file
// drag always uses the active prompt. Ids become files through
// screenshot::paths::resolve_existing (the annotated image first); ids
// without a file are skipped. Paths from the front end are taken unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::clipboard::commands {

Result<void> clipboard_write_text(const fw::AppHandle& app, std::string text);
Result<void> clipboard_write_images(const fw::AppHandle& app, std::vector<std::string> images);
Result<uint64_t> clipboard_write_file_bundle(std::vector<std::string> paths);
Result<uint64_t> clipboard_write_prompt_bundle(const fw::AppHandle& app, std::vector<uint32_t> ids,
                                               std::optional<std::string> text, std::optional<bool> include_first_image,
                                               std::optional<std::string> source);
Result<uint64_t> clipboard_copy_draft_paths(const fw::AppHandle& app, std::vector<uint32_t> ids,
                                            std::optional<std::string> source);
Result<void> clipboard_start_file_drag(const fw::AppHandle& app, std::string window_label, uint32_t id);
Result<void> clipboard_start_draft_drag(const fw::AppHandle& app, std::string window_label, uint32_t id,
                                        std::optional<std::string> source);
Result<void> clipboard_start_draft_drag_multi(const fw::AppHandle& app, std::string window_label,
                                              std::vector<uint32_t> ids, std::optional<std::string> source);
Result<void> clipboard_start_paths_drag(const fw::AppHandle& app, std::string window_label,
                                        std::vector<std::string> paths);

// The platform inputs that read back the pasteboard and the recorded drags:
//   "pasteboard" {} | {"refuse_next": true} →
//     {"change_count": N, "items": [{"type": "text", "text": …} |
//       {"type": "png", "base64": …} | {"type": "file_url", "url": …}]}
//   "drags" {} → [{"window": …, "items": [{"url": …, "frame": [x, y, w, h]}],
//                  "operation": 1}]
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::clipboard::commands
