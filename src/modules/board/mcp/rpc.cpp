// Request handling of POST "/mcp": the front-door checks in their fixed order,
// decoding, sessions, tool-call admission and the reply.
#include <fmt/core.h>

#include "framework/config.hpp"
#include "framework/page_origin.hpp"
#include "modules/board/mcp/activity.hpp"
#include "modules/board/mcp/auth.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/clients.hpp"
#include "modules/board/mcp/consent.hpp"
#include "modules/board/mcp/context.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/mcp/jsonrpc.hpp"
#include "modules/board/mcp/server.hpp"
#include "util/uuid.hpp"

namespace korvale::board::mcp::server {

namespace as = agent_server;

namespace {

as::HttpResponse empty(unsigned status) { return as::HttpResponse{status, {}, {}}; }

as::HttpResponse text_reply(std::string text) {
  return as::HttpResponse{200, {{"content-type", "application/json"}}, std::move(text)};
}
as::HttpResponse json_reply(const Json& reply) { return text_reply(jsonrpc::write(reply)); }

bool origin_allowed(const std::string& origin) {
  return origin == "http://localhost:1420" || origin == "http://127.0.0.1:1420" || origin == fw::APP_PAGE_ORIGIN;
}

// Equal lengths and equal bytes, looking at every byte whatever differs.
bool token_matches(std::string_view live, const std::optional<std::string>& presented) {
  if (live.empty() || !presented) return false;
  const std::string& p = *presented;
  unsigned diff = p.size() == live.size() ? 0u : 1u;
  for (std::size_t i = 0; i < p.size(); ++i)
    diff |= static_cast<unsigned char>(p[i]) ^ static_cast<unsigned char>(live[i % live.size()]);
  return diff == 0;
}

std::string rate_text() {
  return fmt::format(
      "You are calling faster than this board can be drawn on. Wait a moment and retry — up to {} calls in a "
      "burst, then about {:.0f} a second. Group your shapes into add_elements calls of a few at a time rather than "
      "one call per shape.",
      static_cast<int>(bridge::kBucketSize), bridge::kRefillPerSecond);
}

}  // namespace

std::optional<as::HttpResponse> front_door(const ServerState& state, const std::vector<as::Header>& headers) {
  if (auto origin = header(headers, "origin"); origin && !origin_allowed(*origin)) return empty(403);
  if (!auth::host_allowed(header(headers, "host"), state.port)) return empty(403);
  auto live = status(state.app);
  if (!live) return empty(503);
  std::optional<std::string> presented;
  if (auto a = header(headers, "authorization"); a && a->starts_with("Bearer ")) presented = a->substr(7);
  if (!token_matches(live->token, presented)) {
    as::HttpResponse r = empty(401);
    r.headers.push_back({"WWW-Authenticate", "Bearer"});
    return r;
  }
  return std::nullopt;
}

as::HttpResponse handle_rpc(const ServerState& state, const std::vector<as::Header>& headers,
                            const std::string& body) {
  const auto& app = state.app;
  // 1-4. Origin, host, running, token (again: the token may have rotated
  // since the header was screened).
  if (auto refused = front_door(state, headers)) return std::move(*refused);
  // 5. Decode.
  auto decoded = jsonrpc::decode(body);
  if (!decoded) return json_reply(jsonrpc::failure(std::nullopt, -32700, "invalid JSON-RPC: " + decoded.error()));
  jsonrpc::Request& request = *decoded;
  // 6. Version.
  std::optional<std::string> requested;
  if (request.params.is_object())
    if (auto it = request.params.find("protocolVersion"); it != request.params.end() && it->is_string())
      requested = it->get<std::string>();
  if (!requested) requested = header(headers, "mcp-protocol-version");
  std::string version = jsonrpc::negotiate_version(requested);
  // 7-8. Session.
  const bool is_initialize = request.method == "initialize";
  const bool is_tool_call = request.method == "tools/call";
  std::optional<std::string> session;
  if (is_initialize) {
    session = clients::register_session(app, util::uuid_v4(), request.params);
  } else if (auto h = header(headers, "mcp-session-id")) {
    if (!clients::touch(app, *h, is_tool_call)) return empty(404);
    session = *h;
  }
  std::optional<std::string> name;
  if (session) name = clients::name_of(app, *session);
  // 9. Admission of tool calls.
  struct Activity {
    std::string agent, tool, board;
  };
  std::optional<Activity> act;
  if (is_tool_call) {
    std::string agent = name ? *name : std::string(consent::kUnidentified);
    std::string tool = "?";
    std::optional<std::string> board;
    if (request.params.is_object()) {
      if (auto it = request.params.find("name"); it != request.params.end() && it->is_string())
        tool = cut_name(it->get<std::string>());
      if (auto args = request.params.find("arguments"); args != request.params.end() && args->is_object())
        if (auto b = args->find("board_id"); b != args->end() && b->is_string()) board = cut_name(b->get<std::string>());
    }
    bool ok = bridge::allow_call(app, agent);
    bool blocked = consent::is_blocked(app, agent);
    activity::record(app, agent, tool, board, ok && !blocked);
    if (!ok) return json_reply(jsonrpc::success(request.id, jsonrpc::tool_text(rate_text(), true)));
    if (blocked) return json_reply(jsonrpc::success(request.id, jsonrpc::tool_text(consent::refusal(agent), true)));
    if (board) {
      act = Activity{agent, tool, *board};
      bridge::announce_activity(app, agent, tool, *board, "start");
    }
  }
  // 10-11. Dispatch; the end is announced whatever happened. The tool list is
  // constant text per sharing state, written without building a document.
  if (request.method == "tools/list" && request.id)
    return text_reply(handler::tools_list_reply(request.id, handler::prompts_enabled(app)));
  std::string client = name ? *name : std::string(consent::kUnidentified);
  std::optional<Json> reply;
  try {
    reply = handler::dispatch(app, request, version, client);
  } catch (...) {
    if (act) bridge::announce_activity(app, act->agent, act->tool, act->board, "end");
    throw;
  }
  if (act) bridge::announce_activity(app, act->agent, act->tool, act->board, "end");
  // 12-13.
  if (is_initialize) app.emit("board://clients-changed", Json(nullptr));
  if (!reply) return empty(202);
  as::HttpResponse r = json_reply(*reply);
  if (is_initialize) r.headers.push_back({"Mcp-Session-Id", *session});
  return r;
}

}  // namespace korvale::board::mcp::server
