#include "modules/board/mcp/consent.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "modules/board/mcp/context.hpp"
#include "util/regular_file.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace korvale::board::mcp::consent {

namespace {

struct State {
  std::mutex mu;
  Approvals a;
  bool loaded = false;
  std::once_flag first_load;
  LatestWriter writer;
};

State& state(const fw::AppHandle& app) { return app.state_or_default<State>(); }

struct StoredApprovals {
  std::vector<std::string> approved;
  std::vector<std::string> denied;
  static constexpr std::string_view json_name = "Approvals";
  static constexpr auto json_fields = std::tuple{
      util::defaulted("approved", &StoredApprovals::approved),
      util::defaulted("denied", &StoredApprovals::denied)};
};

void write_array(std::string& out, const std::set<std::string>& names) {
  if (names.empty()) {
    out += "[]";
    return;
  }
  out += "[";
  bool first = true;
  for (auto& n : names) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    out += Json(n).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += "\n  ]";
}

}  // namespace

Result<std::filesystem::path> approvals_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "board-clients.json";
}

std::string format_approvals(const Approvals& a) {
  std::string out = "{\n  \"approved\": ";
  write_array(out, a.approved);
  out += ",\n  \"denied\": ";
  write_array(out, a.denied);
  out += "\n}";
  return out;
}

void load(const fw::AppHandle& app) {
  auto& s = state(app);
  auto path = approvals_path(app);
  if (!path) return;
  auto read = util::read_regular(*path);
  if (!read) return;
  std::string text = std::move(*read);
  if (!util::valid_utf8(text)) return;
  auto rec = util::read_record<StoredApprovals>(std::string_view(text));
  if (!rec) return;
  std::lock_guard lock(s.mu);
  s.a.approved = {rec->approved.begin(), rec->approved.end()};
  s.a.denied = {rec->denied.begin(), rec->denied.end()};
  s.loaded = true;
}

void ensure_loaded(const fw::AppHandle& app) {
  auto& s = state(app);
  std::call_once(s.first_load, [&] { load(app); });
}

bool is_blocked(const fw::AppHandle& app, std::string_view name) {
  if (name == kUnidentified) return true;
  auto& s = state(app);
  std::lock_guard lock(s.mu);
  return s.a.denied.contains(std::string(name));
}

std::string refusal(std::string_view name) {
  if (name == kUnidentified)
    return "Korvale does not recognise this session — it may have restarted. Reconnect by sending initialize again, "
           "then retry.";
  return "The user has blocked " + util::unicode::quote_visible(name) +
         " from drawing in Korvale. Only the user can change this, under Board → AI agents.";
}

std::vector<std::string> blocked(const fw::AppHandle& app) {
  ensure_loaded(app);
  auto& s = state(app);
  std::lock_guard lock(s.mu);
  return {s.a.denied.begin(), s.a.denied.end()};
}

void persist(const fw::AppHandle& app) {
  auto path = approvals_path(app);
  if (!path) return;
  auto& s = state(app);
  std::string text;
  std::uint64_t turn;
  {
    // The copy and its turn are taken together, so turns follow the state.
    std::lock_guard lock(s.mu);
    text = format_approvals(s.a);
    turn = s.writer.submit(app, *path, std::move(text));
  }
  s.writer.wait(turn);
}

std::vector<std::string> decide(const fw::AppHandle& app, std::string_view name, bool allow) {
  ensure_loaded(app);
  if (name == kUnidentified) return blocked(app);
  std::string key = cut_name(name);
  auto& s = state(app);
  {
    std::lock_guard lock(s.mu);
    if (allow) {
      s.a.denied.erase(key);
    } else {
      s.a.approved.erase(key);
      s.a.denied.insert(key);
    }
  }
  persist(app);
  app.emit("board://clients-changed", Json(nullptr));
  return blocked(app);
}

}  // namespace korvale::board::mcp::consent
