// The text the user has selected in the focused application.
//
// On Linux the X11 PRIMARY selection stands for it where a display exists
// ($DISPLAY set and reachable; asked as UTF-8 text, at most 500 ms). Xlib is
// loaded the first time it is asked; without it there is no selection (the
// reason goes to the log).
// Headless, or once a test (platform::testing::selection, or the IPC
// transport's "selection" input) has set one, the test selection answers
// instead. Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "util/result.hpp"

namespace korvale::platform::selection {

// The selected text as the system gives it (untrimmed), or none.
std::optional<std::string> selected_text();

}  // namespace korvale::platform::selection

namespace korvale::platform::testing::selection {

// Installs a test selection (none: nothing selected).
void set(std::optional<std::string> text);
// Back to the system's selection.
void reset();
// The "selection" platform input: {"text": text | null}; answers null.
Result<Json> input(const Json& args);

}  // namespace korvale::platform::testing::selection
