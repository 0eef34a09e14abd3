#include "modules/board/mcp/handler.hpp"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "framework/config.hpp"
#include "modules/board/mcp/tools.hpp"
#include "modules/account/settings/io.hpp"
#include "util/json_write.hpp"

namespace korvale::board::mcp::handler {

namespace {

// One version of the settings file: which file (a save renames a new one into
// place), its size and its modification and change times. `exists` false
// stands for no file at all.
struct SettingsVersion {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const SettingsVersion&) const = default;
};

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// File times advance in coarse steps: two writes of the same size close
// together can leave the same times behind. A file changed this recently is
// read again at every use until it has settled.
constexpr std::int64_t kSettleNs = 200'000'000;

// The version of the file when it can stand for its content; nullopt when it
// cannot be looked at or changed too recently (it is then read every time).
std::optional<SettingsVersion> settled_version(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SettingsVersion{};
    return std::nullopt;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (nanoseconds(now) - nanoseconds(st.st_ctim) < kSettleNs) return std::nullopt;
  return SettingsVersion{true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Prompt sharing as last read, with the version of the file it was read from.
struct SharingCache {
  std::mutex mutex;
  std::optional<SettingsVersion> version;
  bool sharing = false;
};

}  // namespace

bool prompts_enabled(const fw::AppHandle& app) {
  // The version is taken before the read: a file changed in between is read
  // again at the next use, as its version no longer matches.
  std::optional<SettingsVersion> version;
  if (auto path = settings::io::settings_path(app)) version = settled_version(*path);
  auto& cache = app.state_or_default<SharingCache>();
  if (version) {
    std::lock_guard lock(cache.mutex);
    if (cache.version == version) return cache.sharing;
  }
  auto s = settings::io::settings_load(app);
  const bool sharing = s && s->prompt_mcp_enabled;
  if (version) {
    std::lock_guard lock(cache.mutex);
    cache.version = version;
    cache.sharing = sharing;
  }
  return sharing;
}

std::string tools_list_reply(const std::optional<Json>& id, bool sharing) {
  const std::string& manifest = tools::manifest_text(sharing);
  std::string out = "{\"id\":";
  out += id ? util::to_json_sorted(*id) : std::string("null");
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
  out.reserve(out.size() + manifest.size() + 1);
  out += manifest;
  out += '}';
  return out;
}

Json initialize_result(std::string_view version, bool sharing) {
  Json j = Json::object();
  j["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  j["instructions"] = tools::instructions(sharing);
  j["protocolVersion"] = std::string(version);
  j["serverInfo"] = Json{{"name", "korvale"}, {"title", "Korvale Board"}, {"version", std::string(fw::APP_VERSION)}};
  return j;
}

std::optional<Json> dispatch(const fw::AppHandle& app, const jsonrpc::Request& request, std::string_view version,
                             std::string_view client) {
  if (!request.id) return std::nullopt;
  const auto& m = request.method;
  if (m == "ping") return jsonrpc::success(request.id, Json::object());
  if (m == "initialize") return jsonrpc::success(request.id, initialize_result(version, prompts_enabled(app)));
  if (m == "tools/list") return jsonrpc::success(request.id, tools::manifest(prompts_enabled(app)));
  if (m == "tools/call") return call_tool(app, request.id, request.params, client);
  return jsonrpc::failure(request.id, -32601, "unknown method: " + m);
}

Json call_tool(const fw::AppHandle& app, const std::optional<Json>& id, const Json& params, std::string_view client) {
  const Json* name = nullptr;
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = &*it;
  if (!name) return jsonrpc::failure(id, -32602, "missing tool name");
  std::string tool_name = name->get<std::string>();
  const tools::McpTool* tool = tools::find(tool_name);
  if (!tool) return jsonrpc::failure(id, -32601, "unknown tool: " + tool_name);
  if (tool->prompts && !prompts_enabled(app))
    return jsonrpc::success(id, jsonrpc::tool_text("This Korvale is not sharing prompts. The user can turn on \"Let "
                                                   "agents work on your prompts\" on the Board page.",
                                                   true));
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  if (tool->canvas) return run_canvas_tool(app, id, tool_name, arguments, client);
  auto outcome = run_disk_tool(app, tool_name, client, arguments);
  if (!outcome) return jsonrpc::success(id, jsonrpc::tool_text(outcome.error(), true));
  return jsonrpc::success(id, std::move(*outcome));
}

}  // namespace korvale::board::mcp::handler
