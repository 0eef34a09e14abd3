// The loopback agent server for boards: its lifecycle (start-up, run-time
// start and stop, token rotation), the routes it serves and the record of the
// running server (port and live token) that requests and commands read.
//
// One lifecycle lock per application serialises start, stop and rotation, so
// two enables make one server and the credentials file always holds the live
// token. The status record has its own short lock, read once per request.
// A stopped server drains in the background: requests still arriving on its
// open connections are answered 503, idle connections close after a while.
// Each start has a number; a draining server withdraws only its own record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "framework/agent_server/http.hpp"

namespace korvale::board::mcp::server {

inline constexpr std::uint16_t kDefaultPort = 8765;
inline constexpr int kPortsTried = 10;
inline constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;

struct McpStatus {
  std::string token;
  std::uint16_t port = 0;
};

// The state every request is handled with.
struct ServerState {
  fw::AppHandle app;
  std::uint16_t port = 0;
};

// Start-up: load the consent list; start the server on a runtime task when
// the setting `board_mcp_enabled` is on ("board mcp: {}" on failure).
void init(const fw::AppHandle& app);

// The running server's port, else the setting `board_mcp_port`, else 8765.
std::uint16_t configured_port(const fw::AppHandle& app);

// Binds the first free port of `port`..`port`+9 (saturating at 65535) on
// 127.0.0.1; "no free port in {}..{}: {}" when all ten are busy.
Result<agent_server::Listener> bind_loopback(std::uint16_t port);

// Starts on `port` (with fallbacks): bind, credentials, consent and activity
// load, serve. A start while one runs starts a second one (use set_enabled).
Result<void> start(const fw::AppHandle& app, std::uint16_t port);
// Enabled: start on the configured port unless running. Disabled: stop.
// The setting is not written.
Result<void> set_enabled(const fw::AppHandle& app, bool enabled);
// Forgets every agent session, withdraws the record and drains the server.
void stop(const fw::AppHandle& app);
std::optional<McpStatus> status(const fw::AppHandle& app);
// Replaces the live token of a running server; nothing when stopped.
void update_token(const fw::AppHandle& app, std::string token);

// A rotation under the lifecycle lock: a new token for the running port (or
// the configured one) written to the file and handed to the running server.
struct Rotated {
  std::uint16_t port = 0;
  std::string token;
  bool running = false;
};
Result<Rotated> rotate_token(const fw::AppHandle& app);

// The first value of header `name` (case-insensitive), only when every byte
// is a tab or 0x20..0x7E.
std::optional<std::string> header(const std::vector<agent_server::Header>& headers, std::string_view name);

// The routes: POST "/mcp" -> handle_rpc; GET and DELETE "/mcp" -> 405;
// GET "/health"; other methods 405, other paths 404 (empty bodies). A POST
// body that is not UTF-8 gets 400.
agent_server::HttpResponse route(const ServerState& state, const agent_server::HttpRequest& request);

// True for a POST to "/mcp", the one route that reads its body.
bool is_rpc(const agent_server::HttpRequest& request);

// The checks of a POST to "/mcp" that need only the header, in their order:
// Origin (403), Host (403), running (503), bearer token (401 with the
// challenge). None when the request may go on.
std::optional<agent_server::HttpResponse> front_door(const ServerState& state,
                                                     const std::vector<agent_server::Header>& headers);

// Answers one POST to "/mcp" (request handling).
agent_server::HttpResponse handle_rpc(const ServerState& state, const std::vector<agent_server::Header>& headers,
                                      const std::string& body);

// Transport settings of the servers started from now on (tests shorten the
// drain).
void set_http_options(const fw::AppHandle& app, agent_server::Options options);
// Waits until every stopped server of this app has finished draining.
bool wait_drained(const fw::AppHandle& app, std::chrono::milliseconds limit);

}  // namespace korvale::board::mcp::server
