// Opening a link in the user's browser or settings: the one opener program of
// the process, run directly (no shell) with the link as its only argument and
// the standard streams inherited, waited for at most 30 seconds.
//
// The program is, in this order: the one set with `set_opener` (tests), the
// executable named by KORVALE_BROWSER (read at every call), else "xdg-open".
// Thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace korvale::platform::opener {

struct OpenError {
  enum class Kind {
    Start,  // the program could not be started, or did not end within the limit
    Exit,   // it ended with a failure status
  };
  Kind kind = Kind::Start;
  // The program's file name ("xdg-open", or the overriding program's name).
  std::string program_name;
  // Start: the system's reason ("No such file or directory", "timed out after
  // 30000 ms"). Exit: "exit status: N" or "signal: N".
  std::string detail;
};

// Runs the opener with `url` and waits for it to end.
std::expected<void, OpenError> open_url(std::string_view url);

// The program that `open_url` runs now.
std::string opener();

// Overrides the program for the whole process; an empty text returns to the
// default (KORVALE_BROWSER, else "xdg-open").
void set_opener(std::string program);

}  // namespace korvale::platform::opener
