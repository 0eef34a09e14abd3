// What the agent server's parts share: the clocks they read (replaceable by
// tests), the cut applied to names that agents choose, and a writer that keeps
// a file at the newest of the copies handed to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::board::mcp {

// The clocks of one application. Empty functions read the system clocks.
// Tests set them before the first use; they are read from any thread.
struct Clocks {
  std::function<std::uint64_t()> wall_seconds;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
};
Clocks& clocks(const fw::AppHandle& app);
// Whole seconds since the Unix epoch (0 before it).
std::uint64_t wall_now(const fw::AppHandle& app);
std::chrono::steady_clock::time_point mono_now(const fw::AppHandle& app);

// Agent names, tool names and board ids are kept, logged and announced cut to
// this many bytes, on a character boundary.
inline constexpr std::size_t kMaxNameBytes = 256;
std::string cut_name(std::string_view text);

// Writes one file in place, always with the newest text handed to it: a
// writer task on the runtime's blocking pool takes the latest text, so writes
// never interleave, an older copy never replaces a newer one, and a flood of
// copies costs one write per turn of the task. Thread-safe.
class LatestWriter {
 public:
  LatestWriter();
  // Queues `text` for `path` and answers its turn number. Never waits.
  std::uint64_t submit(const fw::AppHandle& app, std::filesystem::path path, std::string text);
  // Waits until turn `turn` (or a newer one) is on disk or failed.
  void wait(std::uint64_t turn) const;
  // Files written so far (each write, not each submit).
  std::uint64_t writes() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// Writes `text` to `path` in place (parent folders created; a new file gets
// the default permissions). Errors are ignored by the callers.
bool write_in_place(const std::filesystem::path& path, std::string_view text);

}  // namespace korvale::board::mcp
