#include "modules/board/mcp/activity.hpp"

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "modules/board/mcp/context.hpp"
#include "util/regular_file.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace korvale::board::mcp::activity {

namespace {

struct Log {
  std::mutex mu;
  std::deque<ActivityEntry> entries;
  LatestWriter writer;
  std::uint64_t last_turn = 0;
};

Log& log(const fw::AppHandle& app) { return app.state_or_default<Log>(); }

}  // namespace

Json ActivityEntry::to_json() const { return util::write_fields(*this); }

Result<std::filesystem::path> path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / "board-activity.json";
}

void load(const fw::AppHandle& app) {
  auto p = path(app);
  if (!p) return;
  auto read = util::read_regular(*p);
  if (!read) return;
  std::string text = std::move(*read);
  if (!util::valid_utf8(text)) return;
  auto rec = util::read_record<std::vector<ActivityEntry>>(std::string_view(text));
  if (!rec) return;
  auto& l = log(app);
  std::lock_guard lock(l.mu);
  l.entries.clear();
  for (auto& e : *rec) l.entries.push_back(std::move(e));
}

void record(const fw::AppHandle& app, std::string_view client, std::string_view tool,
            std::optional<std::string> board_id, bool allowed) {
  ActivityEntry e;
  e.at = wall_now(app);
  e.client = cut_name(client);
  e.tool = cut_name(tool);
  if (board_id) e.board_id = cut_name(*board_id);
  e.allowed = allowed;
  auto p = path(app);
  auto& l = log(app);
  std::lock_guard lock(l.mu);
  l.entries.push_back(std::move(e));
  while (l.entries.size() > kKeep) l.entries.pop_front();
  if (!p) return;
  // The copy is written out under the lock so that turns follow the log;
  // only text is built here, the file work happens on the writer's task.
  Json arr = Json::array();
  for (auto& x : l.entries) arr.push_back(x.to_json());
  l.last_turn = l.writer.submit(app, *p, util::to_json_compact(arr));
}

std::vector<ActivityEntry> board_activity(const fw::AppHandle& app, std::optional<std::uint64_t> limit) {
  std::uint64_t n = limit.value_or(50);
  auto& l = log(app);
  std::lock_guard lock(l.mu);
  std::vector<ActivityEntry> out;
  for (auto it = l.entries.rbegin(); it != l.entries.rend() && out.size() < n; ++it) out.push_back(*it);
  return out;
}

void flush(const fw::AppHandle& app) {
  auto& l = log(app);
  std::uint64_t turn;
  {
    std::lock_guard lock(l.mu);
    turn = l.last_turn;
  }
  if (turn) l.writer.wait(turn);
}

}  // namespace korvale::board::mcp::activity
