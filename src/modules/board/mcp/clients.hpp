// Agent sessions: who is behind each "Mcp-Session-Id", with a display name
// derived from what the agent reported at "initialize". In memory only.
//
// Every operation takes the registry's one mutex for its whole (short) run;
// any thread may call them. The wall clock is the application's `Clocks`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace korvale::board::mcp::clients {

struct ClientSession {
  std::string session_id;
  std::string name;
  std::string version;
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
  std::uint32_t tool_calls = 0;
  Json to_json() const;
};

// Sessions idle this long (seconds) or longer are pruned.
inline constexpr std::uint64_t kIdleLimit = 1800;

// The display name for an "initialize" request's params: clientInfo.name
// with a trailing bridge version dropped ("A (via bridge 0.1.29)" -> "A (via
// bridge)"), "Unknown agent" without a text name; cut to 256 bytes.
std::string display_name(const Json& params);

// Stores a new session for `params` (replacing one of the same id), prunes,
// and hands the id back.
std::string register_session(const fw::AppHandle& app, std::string session_id, const Json& params);
// Marks the session active (and counts a tool call); false when unknown.
bool touch(const fw::AppHandle& app, std::string_view session_id, bool tool_call);
std::optional<std::string> name_of(const fw::AppHandle& app, std::string_view session_id);
// The sessions left after pruning, most recently active first.
std::vector<ClientSession> active(const fw::AppHandle& app);
void clear(const fw::AppHandle& app);
// Puts a session as given (replacing one of its id); for restoring state.
void insert(const fw::AppHandle& app, ClientSession session);

}  // namespace korvale::board::mcp::clients
