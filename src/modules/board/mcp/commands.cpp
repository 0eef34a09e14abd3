#include "modules/board/mcp/commands.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "modules/board/mcp/activity.hpp"
#include "modules/board/mcp/auth.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/clients.hpp"
#include "modules/board/mcp/consent.hpp"
#include "modules/board/mcp/server.hpp"
#include "util/json_write.hpp"

namespace korvale::board::mcp::commands {

namespace {

// A copy of `v` whose objects list their members in ascending byte order.
Json sorted(const Json& v) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (auto& k : keys) out[k] = sorted(v.at(k));
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

BoardConnector connector(std::string_view id, std::string_view label, std::string_view hint, std::string snippet) {
  return BoardConnector{std::string(id), std::string(label), std::string(hint), std::move(snippet)};
}

constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";

}  // namespace

Json BoardConnector::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["hint"] = hint;
  j["snippet"] = snippet;
  return j;
}

Json BoardMcpStatus::to_json() const {
  Json j = Json::object();
  j["running"] = running;
  j["port"] = port;
  j["token"] = token;
  Json list = Json::array();
  for (auto& c : connectors) list.push_back(c.to_json());
  j["connectors"] = std::move(list);
  j["other_instance_port"] = other_instance_port ? Json(*other_instance_port) : Json(nullptr);
  return j;
}

std::string pretty(const Json& value) { return util::to_json_pretty(sorted(value)); }

std::vector<BoardConnector> connectors(std::uint16_t port, const std::string& token) {
  std::string url = fmt::format("http://127.0.0.1:{}/mcp", port);
  std::string header = fmt::format("Bearer {}", token);
  std::vector<BoardConnector> out;
  out.push_back(connector(
      "claude_code", "Claude Code",
      "Run this in your terminal. Then run /permissions in Claude Code and add \"mcp__korvale\", or it asks for "
      "approval before every Korvale tool.",
      fmt::format("claude mcp add --scope user --transport http korvale \\\n  {} \\\n  --header \"Authorization: "
                  "Bearer $KORVALE_BOARD_TOKEN\"",
                  url)));
  Json desktop = {{"mcpServers",
                   {{"korvale",
                     {{"command", "npx"},
                      {"args", Json::array({"-y", "mcp-remote", url, "--header", "Authorization:${KORVALE_BOARD_TOKEN}"})},
                      {"env", {{"KORVALE_BOARD_TOKEN", header}}}}}}}};
  out.push_back(connector(
      "claude_desktop", "Claude Desktop",
      "Add this to ~/.config/Claude/claude_desktop_config.json, then restart it. Claude Desktop only launches "
      "commands, so this bridges through mcp-remote and needs Node installed — the other clients here need nothing.",
      pretty(desktop)));
  Json cursor = {{"mcpServers", {{"korvale", {{"url", url}, {"headers", {{"Authorization", header}}}}}}}};
  out.push_back(connector("cursor", "Cursor", "Add this to ~/.cursor/mcp.json.", pretty(cursor)));
  out.push_back(connector("codex", "Codex CLI", "Add this to ~/.codex/config.toml.",
                          fmt::format("[mcp_servers.korvale]\nurl = \"{}\"\nhttp_headers = {{ Authorization = \"{}\" }}",
                                      url, header)));
  Json opencode = {{"$schema", kOpenCodeSchema},
                   {"mcp",
                    {{"korvale",
                      {{"type", "remote"}, {"url", url}, {"enabled", true}, {"headers", {{"Authorization", header}}}}}}}};
  out.push_back(connector("opencode", "OpenCode",
                          "Add this to ~/.config/opencode/opencode.json, or to opencode.json in a project.",
                          pretty(opencode)));
  return out;
}

bool probe(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 120) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

BoardMcpStatus describe(std::uint16_t port, const std::string& token, bool running) {
  BoardMcpStatus s;
  s.running = running;
  s.port = port;
  s.token = token;
  s.connectors = connectors(port, token);
  if (probe(kProbePort)) s.other_instance_port = kProbePort;
  return s;
}

Result<Json> board_mcp_status(const fw::AppHandle& app) {
  if (auto s = server::status(app)) return describe(s->port, s->token, true).to_json();
  std::uint16_t port = server::configured_port(app);
  auto path = auth::credentials_path(app);
  if (!path) return fail(path.error());
  auto stored = auth::read_credentials(*path);
  if (!stored) return Json(nullptr);
  return describe(port, stored->token, false).to_json();
}

Result<Json> board_mcp_set_enabled(const fw::AppHandle& app, bool enabled) {
  if (auto r = server::set_enabled(app, enabled); !r) return fail(r.error());
  return board_mcp_status(app);
}

Result<Json> board_mcp_rotate_token(const fw::AppHandle& app) {
  auto r = server::rotate_token(app);
  if (!r) return fail(r.error());
  return describe(r->port, r->token, r->running).to_json();
}

Result<Json> board_client_decide(const fw::AppHandle& app, std::string name, bool allow) {
  return Json(consent::decide(app, name, allow));
}

Result<Json> board_client_consent(const fw::AppHandle& app) { return Json(consent::blocked(app)); }

Result<Json> board_mcp_clients(const fw::AppHandle& app) {
  Json out = Json::array();
  for (auto& s : clients::active(app)) out.push_back(s.to_json());
  return out;
}

Result<Json> board_activity(const fw::AppHandle& app, std::optional<std::uint64_t> limit) {
  Json out = Json::array();
  for (auto& e : activity::board_activity(app, limit)) out.push_back(e.to_json());
  return out;
}

Result<void> board_mcp_reply(const fw::AppHandle& app, std::string request_id, bool ok, std::optional<Json> result,
                             std::optional<std::string> error) {
  bridge::Outcome outcome;
  if (ok)
    outcome.value = result ? std::move(*result) : Json(nullptr);
  else
    outcome.value = error ? std::move(*error) : std::string("the canvas reported a failure");
  bridge::deliver(app, request_id, std::move(outcome));
  return {};
}

Result<void> board_mcp_ready(const fw::AppHandle& app, std::optional<std::string> board_id) {
  bridge::mark_ready(app, std::move(board_id));
  return {};
}

}  // namespace korvale::board::mcp::commands
