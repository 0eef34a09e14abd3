#include "modules/board/mcp/clients.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "modules/board/mcp/context.hpp"

namespace korvale::board::mcp::clients {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ClientSession, std::less<>> sessions;
};

Registry& registry(const fw::AppHandle& app) { return app.state_or_default<Registry>(); }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "0.1.29", "v0.1.29", "2.0-rc.1"; not "v", "beta", "2.0_1".
bool is_version_word(std::string_view w) {
  if (w.size() > 1 && w[0] == 'v') w.remove_prefix(1);
  if (w.empty() || !(w[0] >= '0' && w[0] <= '9')) return false;
  return std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; });
}

std::string derive_name(const std::string& reported) {
  static constexpr std::string_view kVia = " (via ";
  if (!reported.ends_with(')')) return reported;
  auto at = reported.rfind(kVia);
  if (at == std::string::npos) return reported;
  std::string_view base(reported.data(), at);
  std::string_view bridge(reported.data() + at + kVia.size(), reported.size() - at - kVia.size() - 1);
  if (auto sp = bridge.rfind(' '); sp != std::string_view::npos && is_version_word(bridge.substr(sp + 1)))
    bridge = bridge.substr(0, sp);
  return std::string(base) + std::string(kVia) + std::string(bridge) + ")";
}

void prune(std::map<std::string, ClientSession, std::less<>>& map, std::uint64_t now) {
  std::erase_if(map, [now](const auto& kv) {
    std::uint64_t last = kv.second.last_seen;
    return now > last && now - last >= kIdleLimit;
  });
}

}  // namespace

Json ClientSession::to_json() const {
  Json j = Json::object();
  j["session_id"] = session_id;
  j["name"] = name;
  j["version"] = version;
  j["first_seen"] = first_seen;
  j["last_seen"] = last_seen;
  j["tool_calls"] = tool_calls;
  return j;
}

std::string display_name(const Json& params) {
  if (!params.is_object()) return "Unknown agent";
  auto info = params.find("clientInfo");
  if (info == params.end() || !info->is_object()) return "Unknown agent";
  auto name = info->find("name");
  if (name == info->end() || !name->is_string()) return "Unknown agent";
  return cut_name(derive_name(name->get<std::string>()));
}

std::string register_session(const fw::AppHandle& app, std::string session_id, const Json& params) {
  ClientSession s;
  s.session_id = session_id;
  s.name = display_name(params);
  if (params.is_object())
    if (auto info = params.find("clientInfo"); info != params.end() && info->is_object())
      if (auto v = info->find("version"); v != info->end() && v->is_string()) s.version = cut_name(v->get<std::string>());
  std::uint64_t now = wall_now(app);
  s.first_seen = s.last_seen = now;
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  r.sessions.insert_or_assign(session_id, std::move(s));
  prune(r.sessions, now);
  return session_id;
}

bool touch(const fw::AppHandle& app, std::string_view session_id, bool tool_call) {
  std::uint64_t now = wall_now(app);
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  auto it = r.sessions.find(session_id);
  if (it == r.sessions.end()) return false;
  it->second.last_seen = now;
  if (tool_call && it->second.tool_calls < std::numeric_limits<std::uint32_t>::max()) ++it->second.tool_calls;
  return true;
}

std::optional<std::string> name_of(const fw::AppHandle& app, std::string_view session_id) {
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  auto it = r.sessions.find(session_id);
  if (it == r.sessions.end()) return std::nullopt;
  return it->second.name;
}

std::vector<ClientSession> active(const fw::AppHandle& app) {
  std::uint64_t now = wall_now(app);
  auto& r = registry(app);
  std::vector<ClientSession> out;
  {
    std::lock_guard lock(r.mu);
    prune(r.sessions, now);
    for (auto& [_, s] : r.sessions) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last_seen > b.last_seen; });
  return out;
}

void clear(const fw::AppHandle& app) {
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  r.sessions.clear();
}

void insert(const fw::AppHandle& app, ClientSession session) {
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  std::string id = session.session_id;
  r.sessions.insert_or_assign(std::move(id), std::move(session));
}

}  // namespace korvale::board::mcp::clients
