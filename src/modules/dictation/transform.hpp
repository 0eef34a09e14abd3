// The last delivered dictation again: rewritten by a transform preset onto
// the pasteboard, typed once more, or undone with the undo chord. None of
// these changes the last transcript. Blocking; call from a task.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::dictation::transform {

// The last transcript rewritten by preset `preset`, trimmed and put on the
// pasteboard; "" (nothing written) when there is no last transcript or the
// answer is blank. Errors: the settings' load error, "unknown transform
// preset: {}", the key lookup's and the transform's errors, the pasteboard's.
Result<std::string> dictate_apply_last_transform(const fw::AppHandle& app, std::string preset);

// Types the last transcript into the focused application (nothing without
// one). A typing failure is also emitted as "dictate://error".
Result<void> dictate_paste_last_transcript(const fw::AppHandle& app);

// The undo chord to the focused application; a failure is also emitted as
// "dictate://error".
Result<void> dictate_undo_paste(const fw::AppHandle& app);

}  // namespace korvale::dictation::transform
