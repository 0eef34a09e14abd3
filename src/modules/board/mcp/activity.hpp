// The log of agent tool calls: the newest 500 in memory and in
// "board-activity.json" (one compact line, written in place by one writer of
// the newest copy; `record` never waits for the disk). Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/json_fields.hpp"

namespace korvale::board::mcp::activity {

inline constexpr std::size_t kKeep = 500;

struct ActivityEntry {
  std::uint64_t at = 0;
  std::string client;
  std::string tool;
  std::optional<std::string> board_id;
  bool allowed = true;
  static constexpr std::string_view json_name = "ActivityEntry";
  static constexpr auto json_fields = std::tuple{
      util::required("at", &ActivityEntry::at),
      util::required("client", &ActivityEntry::client),
      util::required("tool", &ActivityEntry::tool),
      util::optional("board_id", &ActivityEntry::board_id),
      util::defaulted("allowed", &ActivityEntry::allowed)};
  Json to_json() const;
};

Result<std::filesystem::path> path(const fw::AppHandle& app);
// Replaces the log with the file's entries when the file reads; else keeps it.
void load(const fw::AppHandle& app);
// Appends one entry (names cut to 256 bytes), keeps the newest 500 and
// queues a save of the copy.
void record(const fw::AppHandle& app, std::string_view client, std::string_view tool,
            std::optional<std::string> board_id, bool allowed);
// At most `limit` (50 when absent) entries, newest first.
std::vector<ActivityEntry> board_activity(const fw::AppHandle& app, std::optional<std::uint64_t> limit);
// Waits until the newest queued copy is on disk (tests and shutdown).
void flush(const fw::AppHandle& app);

}  // namespace korvale::board::mcp::activity
