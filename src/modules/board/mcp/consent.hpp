// Which agents the user has blocked, by display name, in memory and in
// "board-clients.json" (written in place, by one writer of the newest copy).
//
// The state is loaded once per application before its first use (at start-up
// and, at the latest, before a decision or a read), so a decision never
// overwrites blocks the file already held. Thread-safe; the state's mutex is
// held only for set work, never across the file.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace korvale::board::mcp::consent {

// The agent name of a tool call without a known session: always refused.
inline constexpr std::string_view kUnidentified = "An unidentified client";

struct Approvals {
  std::set<std::string> approved;
  std::set<std::string> denied;
};

Result<std::filesystem::path> approvals_path(const fw::AppHandle& app);
// The file's text: both arrays, two-space indentation, no final line feed.
std::string format_approvals(const Approvals& a);
// Replaces the state with the file's content when it reads; otherwise keeps it.
void load(const fw::AppHandle& app);
// Loads the file the first time only.
void ensure_loaded(const fw::AppHandle& app);

bool is_blocked(const fw::AppHandle& app, std::string_view name);
std::string refusal(std::string_view name);

// Blocks (`allow` false) or allows the agent, saves, emits
// "board://clients-changed"; answers the blocked names in byte order.
// "An unidentified client" changes nothing and writes nothing.
std::vector<std::string> decide(const fw::AppHandle& app, std::string_view name, bool allow);
// The blocked names in ascending byte order.
std::vector<std::string> blocked(const fw::AppHandle& app);
// Hands the current state to the file's writer and waits until it is written.
void persist(const fw::AppHandle& app);

}  // namespace korvale::board::mcp::consent
