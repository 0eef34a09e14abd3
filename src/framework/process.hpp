// Child processes, started directly from an argument vector (never through a
// shell).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace korvale::fw::process {

struct Output {
  // Exit status: a code, or the signal that ended the process.
  std::optional<int> code;
  std::optional<int> signal;
  std::string stdout_text;  // lossy UTF-8
  std::string stderr_text;  // lossy UTF-8
  bool success() const { return code && *code == 0; }
  // "exit status: N" or "signal: N".
  std::string status_text() const;
};

struct Options {
  std::optional<std::chrono::milliseconds> timeout;  // killed (SIGKILL) when exceeded
  std::optional<std::string> stdin_text;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
};

// Runs `argv` (argv[0] is the program, looked up on PATH unless it holds a
// slash) to completion and captures its output. Errors: the program could not
// be started ("{program}: {reason}"), or the time limit ran out
// ("{program}: timed out after {ms} ms").
Result<Output> run(const std::vector<std::string>& argv, const Options& opts = {});

// Starts `argv` detached from us (own session, stdio on /dev/null) and does not wait.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace korvale::fw::process
