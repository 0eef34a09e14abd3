// File drag-out: native file drags from a window, asked for by the front end.
//
// A drag carries one file reference per path, in order, begun from the
// window's content view at the current mouse position; item i's frame is
// 96 × 24 points at (x − 48 + 6·i, y − 12 − 6·i) in window points (y up), so
// the first is centred on the mouse and each further one sits 6 points right
// and 6 points lower. The source offers the copy operation only.
//
// Draft drags (every drag command but the single-screenshot file drag) take a
// token from DRAFT_DRAG_TOKEN; one that starts from the dictation overlay sets
// the app's cursor::watch click-through override to 1 so the overlay takes the mouse,
// and back to 0 at once on failure or 400 ms after a successful start unless
// a newer draft drag has begun meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/desktop.hpp"

namespace korvale::clipboard::drag {

// Taken (incremented) by each draft drag; read only by the overlay reset.
inline std::atomic<uint64_t> DRAFT_DRAG_TOKEN{0};
inline constexpr std::string_view OVERLAY_LABEL = "dictation-overlay";
inline constexpr std::chrono::milliseconds OVERLAY_RESET_DELAY{400};

// Begins the session on the window (main thread only). Errors, checked in
// this order: "ns_window pointer is null", "not on the main thread", "window
// has no contentView", "no files to drag", "NSURL.absoluteString returned
// nil", "could not synthesize NSEvent".
Result<void> begin_native_file_drag(const fw::AppHandle& app, const std::shared_ptr<platform::NativeWindow>& window,
                                    const std::vector<std::string>& paths);

// The draft drag of `paths` from the window labelled `window_label` ("no
// screenshots to drag" for an empty list; "no window labelled '{}'",
// "ns_window: {}", "run_on_main_thread: {}", "main-thread channel: {}", and
// the native step's errors, which are also logged).
Result<void> start_draft_drag_paths(const fw::AppHandle& app, const std::string& window_label,
                                    const std::vector<std::string>& paths);

// The single-file drag: no token, the overlay's click handling untouched;
// failures of the native step are logged under "[korvale drag]".
Result<void> start_file_drag(const fw::AppHandle& app, const std::string& window_label, const std::string& path);

// The folder drag commands read: exactly "prompt" → the active prompt's
// screenshots ("no active prompt"), anything else → the draft's.
Result<std::filesystem::path> screenshot_drag_dir(const fw::AppHandle& app, const std::optional<std::string>& source);

}  // namespace korvale::clipboard::drag
