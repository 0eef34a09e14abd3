// The board page's commands for the agent server, and the status record with
// the set-up snippets for five agent clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace korvale::board::mcp::commands {

struct BoardConnector {
  std::string id;
  std::string label;
  std::string hint;
  std::string snippet;
  Json to_json() const;
};

struct BoardMcpStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string token;
  std::vector<BoardConnector> connectors;
  std::optional<std::uint16_t> other_instance_port;
  Json to_json() const;
};

// The port another instance would use, probed at every status.
inline constexpr std::uint16_t kProbePort = 8766;

// Two-space indented JSON with every object's members sorted by name.
std::string pretty(const Json& value);
// The five set-up texts for `port` and `token`.
std::vector<BoardConnector> connectors(std::uint16_t port, const std::string& token);
// Whether something accepts a connection on 127.0.0.1:`port` within 120 ms.
bool probe(std::uint16_t port);
// The status record (connectors and the probe of port 8766).
BoardMcpStatus describe(std::uint16_t port, const std::string& token, bool running);

// Command bodies.
Result<Json> board_mcp_status(const fw::AppHandle& app);
Result<Json> board_mcp_set_enabled(const fw::AppHandle& app, bool enabled);
Result<Json> board_mcp_rotate_token(const fw::AppHandle& app);
Result<Json> board_client_decide(const fw::AppHandle& app, std::string name, bool allow);
Result<Json> board_client_consent(const fw::AppHandle& app);
Result<Json> board_mcp_clients(const fw::AppHandle& app);
Result<Json> board_activity(const fw::AppHandle& app, std::optional<std::uint64_t> limit);
Result<void> board_mcp_reply(const fw::AppHandle& app, std::string request_id, bool ok, std::optional<Json> result,
                             std::optional<std::string> error);
Result<void> board_mcp_ready(const fw::AppHandle& app, std::optional<std::string> board_id);

}  // namespace korvale::board::mcp::commands
