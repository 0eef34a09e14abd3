#include "modules/board/mcp/file_tools.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "modules/board/crud.hpp"
#include "modules/board/mcp/args.hpp"
#include "modules/board/mcp/describe.hpp"
#include "modules/board/stencils/stencils.hpp"
#include "modules/board/storage.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace korvale::board::mcp::file_tools {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultLimit = 25;
constexpr std::size_t kMaxLimit = 60;

using Answer = Result<ToolAnswer>;

template <class T>
Answer failed(const Result<T>& r) {
  return std::unexpected(r.error());
}

// The member when it is a JSON string; none for anything else.
std::optional<std::string> optional_text(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json* optional_member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// An object with the same members, keys in ascending byte order.
Json sorted(const Json& object) {
  std::map<std::string, Json> by_key;
  for (auto it = object.begin(); it != object.end(); ++it) by_key.emplace(it.key(), it.value());
  Json out = Json::object();
  for (auto& [k, v] : by_key) out[k] = std::move(v);
  return out;
}

const Json* elements_of(const Json& scene) {
  if (!scene.is_object()) return nullptr;
  auto it = scene.find("elements");
  return it != scene.end() && it->is_array() ? &*it : nullptr;
}

// The scene and the board's version, read in that order; the scene parsed
// strictly (nesting limited).
struct Read {
  Json scene;
  std::uint64_t version = 0;
};
Result<Read> read_board(const fw::AppHandle& app, const std::string& board_id) {
  auto text = crud::load_board(app, board_id);
  if (!text) return std::unexpected(text.error());
  auto version = handler::board_version(app, board_id);
  if (!version) return std::unexpected(version.error());
  auto doc = util::parse_json_text(*text);
  if (!doc) return fail("scene is not valid JSON: " + doc.error());
  return Read{std::move(*doc), *version};
}

// {board_id, count, elements, version}: the answer of get_board and query_elements.
ToolAnswer elements_answer(const std::string& board_id, Json elements, std::uint64_t version) {
  const std::size_t count = elements.size();
  return ToolAnswer::of_json(
      Json{{"board_id", board_id}, {"count", count}, {"elements", std::move(elements)}, {"version", version}});
}

Answer list_boards(const fw::AppHandle& app) {
  auto boards = crud::list_boards(app);
  if (!boards) return failed(boards);
  Json rows = Json::array();
  for (const auto& b : *boards)
    rows.push_back(Json{{"board_id", b.id},
                        {"element_count", b.element_count},
                        {"title", b.title},
                        {"updated_at", b.updated_at},
                        {"version", b.version}});
  return ToolAnswer::of_json(Json{{"boards", std::move(rows)}});
}

Answer get_board(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  if (!storage::is_valid_board_id(*board_id)) return fail("rejected board id: " + util::debug_quote(*board_id));
  std::set<std::string> ids;
  if (const Json* list = optional_member(args, "element_ids"); list && list->is_array())
    for (const Json& id : *list)
      if (id.is_string()) ids.insert(id.get<std::string>());
  if (ids.empty()) return fail(std::string(GET_BOARD_NEEDS_IDS));
  auto read = read_board(app, *board_id);
  if (!read) return failed(read);
  Json picked = Json::array();
  if (const Json* elements = elements_of(read->scene))
    for (const Json& e : *elements) {
      if (!e.is_object()) continue;
      auto id = e.find("id");
      if (id != e.end() && id->is_string() && ids.contains(id->get<std::string>())) picked.push_back(e);
    }
  return elements_answer(*board_id, std::move(picked), read->version);
}

Answer query_elements(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto read = read_board(app, *board_id);
  if (!read) return failed(read);
  auto rows = handler::filter_elements(elements_of(read->scene), optional_text(args, "type"),
                                       optional_text(args, "contains_text"), optional_member(args, "bbox"));
  Json list = Json::array();
  for (auto& r : rows) list.push_back(std::move(r));
  return elements_answer(*board_id, std::move(list), read->version);
}

Answer describe_scene(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto read = read_board(app, *board_id);
  if (!read) return failed(read);
  return ToolAnswer::of_text(describe::render(elements_of(read->scene), read->version));
}

Answer list_checkpoints(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto checkpoints = storage::list_checkpoints(app, *board_id);
  if (!checkpoints) return failed(checkpoints);
  Json entries = Json::array();
  if (auto history = storage::list_history(app, *board_id))
    for (const auto& e : *history) entries.push_back(sorted(e.to_json()));
  return ToolAnswer::of_json(Json{{"board_id", *board_id},
                                  {"checkpoints", *checkpoints},
                                  {"entries", std::move(entries)},
                                  {"note", CHECKPOINTS_NOTE}});
}

Answer list_snapshots(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto names = storage::list_snapshots(app, *board_id);
  if (!names) return failed(names);
  return ToolAnswer::of_json(Json{{"board_id", *board_id}, {"snapshots", *names}});
}

Answer create_board(const fw::AppHandle& app, const Json& args) {
  auto summary = crud::create_board(app, optional_text(args, "title"));
  if (!summary) return failed(summary);
  return ToolAnswer::of_json(Json{{"board_id", summary->id}, {"title", summary->title}, {"version", summary->version}});
}

Answer rename_board(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto title = handler::arg_str(args, "title");
  if (!title) return failed(title);
  if (auto ok = crud::rename_board(app, *board_id, *title); !ok) return failed(ok);
  return ToolAnswer::of_text(fmt::format("renamed board {} to {}", *board_id, util::debug_quote(*title)));
}

Answer delete_board(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  if (auto ok = crud::delete_board(app, *board_id); !ok) return failed(ok);
  return ToolAnswer::of_text("deleted board " + *board_id);
}

// Writes the stored scene to `path`, creating its folder ("{mkdir_what}: {}").
Result<void> write_copy(const fs::path& path, const std::string& scene, std::string_view mkdir_what) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", mkdir_what, ec.message()));
  return storage::write_atomic(path, scene);
}

Answer save_snapshot(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto name = handler::arg_str(args, "name");
  if (!name) return failed(name);
  auto scene = crud::load_board(app, *board_id);
  if (!scene) return failed(scene);
  auto path = storage::snapshot_path(app, *board_id, *name);
  if (!path) return failed(path);
  if (auto ok = write_copy(*path, *scene, "mkdir history"); !ok) return failed(ok);
  return ToolAnswer::of_text(fmt::format("Saved this state as {}.", util::debug_quote(*name)));
}

Answer export_scene(const fw::AppHandle& app, const Json& args) {
  auto board_id = handler::arg_str(args, "board_id");
  if (!board_id) return failed(board_id);
  auto file_name = handler::arg_str(args, "file_name");
  if (!file_name) return failed(file_name);
  auto scene = crud::load_board(app, *board_id);
  if (!scene) return failed(scene);
  auto path = storage::export_path(app, *file_name, "excalidraw");
  if (!path) return failed(path);
  if (auto ok = write_copy(*path, *scene, "mkdir exports"); !ok) return failed(ok);
  return ToolAnswer::of_text("Saved to " + util::lossy_utf8(path->string()));
}

// "limit": a non-negative integer, 0 raised to 1 and more than 60 lowered to
// 60; 25 for anything else.
std::size_t search_limit(const Json& args) {
  const Json* limit = optional_member(args, "limit");
  if (!limit) return kDefaultLimit;
  if (limit->is_number_unsigned()) return std::clamp<std::uint64_t>(limit->get<std::uint64_t>(), 1, kMaxLimit);
  if (limit->is_number_integer() && limit->get<std::int64_t>() >= 0)
    return std::clamp<std::int64_t>(limit->get<std::int64_t>(), 1, kMaxLimit);
  return kDefaultLimit;
}

Answer search_library(const Json& args) {
  auto query = handler::arg_str(args, "query");
  if (!query) return failed(query);
  auto hits = stencils::search_library(*query, optional_text(args, "kind"), search_limit(args));
  Json rows = Json::array();
  for (const auto& h : hits) {
    if (h.size)
      rows.push_back(Json::array({h.id, "shape", std::round(h.size->first), std::round(h.size->second)}));
    else
      rows.push_back(Json::array({h.id, "icon"}));
  }
  const std::size_t count = rows.size();
  return ToolAnswer::of_json(Json{{"count", count}, {"results", std::move(rows)}});
}

}  // namespace

bool serves(std::string_view tool) { return std::find(TOOL_NAMES.begin(), TOOL_NAMES.end(), tool) != TOOL_NAMES.end(); }

Result<ToolAnswer> run(const fw::AppHandle& app, std::string_view tool, const Json& args) {
  if (tool == "list_boards") return list_boards(app);
  if (tool == "get_board") return get_board(app, args);
  if (tool == "create_board") return create_board(app, args);
  if (tool == "delete_board") return delete_board(app, args);
  if (tool == "rename_board") return rename_board(app, args);
  if (tool == "query_elements") return query_elements(app, args);
  if (tool == "list_checkpoints") return list_checkpoints(app, args);
  if (tool == "describe_scene") return describe_scene(app, args);
  if (tool == "export_scene") return export_scene(app, args);
  if (tool == "save_snapshot") return save_snapshot(app, args);
  if (tool == "list_snapshots") return list_snapshots(app, args);
  if (tool == "search_library") return search_library(args);
  if (tool == "read_diagram_guide") return ToolAnswer::of_text(std::string(DIAGRAM_GUIDE));
  return fail(fmt::format("tool {} has no implementation", tool));
}

}  // namespace korvale::board::mcp::file_tools

namespace korvale::board::mcp::handler {

namespace {

Json member_or_null(const Json& e, const char* key) {
  auto it = e.find(key);
  return it == e.end() ? Json(nullptr) : *it;
}

}  // namespace

std::vector<Json> filter_elements(const Json* elements, const std::optional<std::string>& type,
                                  const std::optional<std::string>& contains_text, const Json* bbox) {
  std::vector<Json> rows;
  if (!elements || !elements->is_array()) return rows;
  const std::optional<std::string> needle =
      contains_text ? std::optional(util::unicode::to_lower(*contains_text)) : std::nullopt;
  for (const Json& e : *elements) {
    static const Json kNoMembers = Json::object();
    const Json& obj = e.is_object() ? e : kNoMembers;
    if (auto d = obj.find("isDeleted"); d != obj.end() && d->is_boolean() && d->get<bool>()) continue;
    if (type) {
      auto t = obj.find("type");
      if (t == obj.end() || !t->is_string() || t->get<std::string>() != *type) continue;
    }
    if (bbox && !overlaps(obj, *bbox)) continue;
    if (needle) {
      auto t = obj.find("text");
      if (t == obj.end() || !t->is_string()) continue;
      if (util::unicode::to_lower(t->get<std::string>()).find(*needle) == std::string::npos) continue;
    }
    rows.push_back(Json{{"height", member_or_null(obj, "height")},
                        {"id", member_or_null(obj, "id")},
                        {"text", member_or_null(obj, "text")},
                        {"type", member_or_null(obj, "type")},
                        {"width", member_or_null(obj, "width")},
                        {"x", member_or_null(obj, "x")},
                        {"y", member_or_null(obj, "y")}});
  }
  return rows;
}

}  // namespace korvale::board::mcp::handler
