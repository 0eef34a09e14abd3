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
  std::string stdout_text;  // lossy UTF-8 (empty when `Options::raw_stdout`)
  std::string stdout_bytes;  // the bytes exactly as written, when `Options::raw_stdout`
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
  // Keep standard output as bytes (`Output::stdout_bytes`) instead of text.
  // Standard error is read at the same time either way, so a child that
  // writes much to both never blocks on a full pipe.
  bool raw_stdout = false;
};

// Why a run failed: the child could not be started (`start_errno` holds the
// system's error number, e.g. ENOENT for a missing program) or it ran out of
// time. `text` is the message `run` answers.
struct RunError {
  std::optional<int> start_errno;
  bool timed_out = false;
  std::string text;
};

// Runs `argv` (argv[0] is the program, looked up on PATH unless it holds a
// slash) to completion and captures its output. Errors: the program could not
// be started ("{program}: {reason}"), or the time limit ran out
// ("{program}: timed out after {ms} ms").
Result<Output> run(const std::vector<std::string>& argv, const Options& opts = {});
// The same, telling a start failure (with its error number) from a timeout.
std::expected<Output, RunError> run_detailed(const std::vector<std::string>& argv, const Options& opts = {});

// Starts `argv` detached from us (own session, stdio on /dev/null) and does not wait.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace korvale::fw::process
