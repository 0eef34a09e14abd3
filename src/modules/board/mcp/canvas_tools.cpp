#include <algorithm>

#include <fmt/format.h>

#include "modules/board/icons/icons.hpp"
#include "modules/board/mcp/args.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/canvas.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/stencils/stencils.hpp"
#include "modules/board/storage.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace korvale::board::mcp::handler {

namespace {

Json tool_error(const std::optional<Json>& id, std::string_view text) {
  return jsonrpc::success(id, jsonrpc::tool_text(text, true));
}

// A copy of `args` with `key` set, when `args` is an object.
Json with_member(Json args, const char* key, Json value) {
  if (args.is_object()) args[key] = std::move(value);
  return args;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Result<Json> prepare(const fw::AppHandle& app, std::string_view tool, const std::string& board_id, const Json& args) {
  if (tool == "place_item") return resolve_library_item(args);
  if (tool == "restore_snapshot") return resolve_named_scene(app, board_id, args);
  if (tool == "restore_checkpoint") return resolve_checkpoint(app, board_id, args);
  if (tool == "import_scene") {
    const Json* name = args.is_object() && args.contains("file_name") ? &args["file_name"] : nullptr;
    if (!name || !name->is_string()) return fail("which file?");
    const std::string file_name = name->get<std::string>();
    auto path = storage::export_path(app, file_name, "excalidraw");
    if (!path) return std::unexpected(path.error());
    return read_scene_into_args(*path, file_name, args);
  }
  return args;
}

// The version check: nothing when the call may go ahead, else the text.
std::optional<std::string> version_refusal(const fw::AppHandle& app, const std::string& board_id,
                                           std::optional<std::uint64_t> expected) {
  if (!expected) return std::nullopt;
  auto current = board_version(app, board_id);
  if (!current) return current.error();
  if (*current != *expected) return version_conflict(*expected, *current);
  return std::nullopt;
}

}  // namespace

std::string version_conflict(std::uint64_t expected, std::uint64_t current) {
  return fmt::format(
      "This board changed since you read it (you expected v{}, it is now v{}). Call get_board or query_elements "
      "again, then retry with the new version.",
      expected, current);
}

std::optional<std::uint64_t> expected_version(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("expected_version");
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

Result<Json> read_scene_into_args(const std::filesystem::path& path, std::string_view label, const Json& args) {
  auto text = storage::read_file(path);
  if (!text) return fail("No file at " + path.string() + ".");
  auto scene = util::parse_json_text(*text);
  if (!scene) return fail("That file is not a valid scene: " + scene.error());
  return with_member(with_member(args, "checkpoint", std::string(label)), "scene", std::move(*scene));
}

std::string icon_svg(std::string_view d) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">{}</svg>",
      d);
}

Result<Json> resolve_library_item(const Json& args) {
  auto item = arg_str(args, "item");
  if (!item) return std::unexpected(item.error());
  const auto& components = stencils::stencils();
  if (auto it = components.find(*item); it != components.end()) return with_member(args, "elements", it->second.elements);
  const auto& icons = icons::icons();
  if (auto it = icons.find(*item); it != icons.end()) return with_member(args, "svg", icon_svg(it->second.d));
  return fail(fmt::format("there is nothing called \"{}\" in the library — call search_library to find the right id",
                          *item));
}

Result<Json> resolve_checkpoint(const fw::AppHandle& app, std::string_view board_id, const Json& args) {
  auto names = storage::list_checkpoints(app, board_id);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return fail("This board has no earlier states to go back to.");
  std::string name = names->back();
  if (args.is_object())
    if (auto it = args.find("checkpoint"); it != args.end() && it->is_string()) {
      name = it->get<std::string>();
      if (std::find(names->begin(), names->end(), name) == names->end())
        return fail(fmt::format("No checkpoint named {}. Available: {}.", util::debug_quote(name), joined(*names)));
    }
  auto path = storage::checkpoint_path(app, board_id, name);
  if (!path) return std::unexpected(path.error());
  auto text = storage::read_file(*path);
  if (!text) return fail("read checkpoint: " + text.error());
  auto scene = util::parse_json_text(*text);
  if (!scene) return fail("checkpoint is not valid JSON: " + scene.error());
  return with_member(with_member(args, "checkpoint", name), "scene", std::move(*scene));
}

Result<Json> resolve_named_scene(const fw::AppHandle& app, std::string_view board_id, const Json& args) {
  auto name = args.is_object() && args.contains("name") && args["name"].is_string()
                  ? std::optional<std::string>(args["name"].get<std::string>())
                  : std::nullopt;
  if (!name) return fail("which snapshot?");
  auto names = storage::list_snapshots(app, board_id);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return fail("This board has no named snapshots yet.");
  if (std::find(names->begin(), names->end(), *name) == names->end())
    return fail(fmt::format("No snapshot named {}. Available: {}.", util::debug_quote(*name), joined(*names)));
  auto path = storage::snapshot_path(app, board_id, *name);
  if (!path) return std::unexpected(path.error());
  return read_scene_into_args(*path, *name, args);
}

Json with_version(const fw::AppHandle& app, std::string_view board_id, Json result) {
  auto version = board_version(app, board_id);
  if (!version || !result.is_object()) return result;
  if (auto content = result.find("content");
      content != result.end() && content->is_array() && !content->empty() && (*content)[0].is_object()) {
    Json& first = (*content)[0];
    if (auto text = first.find("text"); text != first.end() && text->is_string()) {
      auto inner = util::parse_json_text(text->get_ref<const std::string&>());
      if (inner && inner->is_object()) {
        (*inner)["version"] = *version;
        *text = util::to_json_sorted(*inner);
        return result;
      }
    }
  }
  result["structuredContent"] = Json{{"version", *version}};
  return result;
}

Json run_canvas_tool(const fw::AppHandle& app, const std::optional<Json>& id, std::string_view tool, const Json& args,
                     std::string_view client) {
  auto board_id = arg_str(args, "board_id");
  if (!board_id) return tool_error(id, board_id.error());
  if (!storage::is_valid_board_id(*board_id))
    return tool_error(id, "rejected board id: " + util::debug_quote(*board_id));
  const auto expected = expected_version(args);
  if (auto refusal = version_refusal(app, *board_id, expected)) return tool_error(id, *refusal);
  auto prepared = prepare(app, tool, *board_id, args);
  if (!prepared) return tool_error(id, prepared.error());

  std::expected<Json, bridge::CanvasFailure> outcome;
  {
    auto turn = bridge::BoardLock::acquire(bridge::board_lock(app, *board_id));
    // Checked again with the turn held: a call that held the lock meanwhile
    // may have changed the board, and two agents holding the same version
    // must not both overwrite it.
    if (auto refusal = version_refusal(app, *board_id, expected)) return tool_error(id, *refusal);
    auto shown = bridge::ensure_showing(app, *board_id, tool);
    if (shown)
      outcome = bridge::dispatch(app, *board_id, client, tool, std::move(*prepared));
    else
      outcome = std::unexpected(std::move(shown.error()));
  }
  if (outcome) return jsonrpc::success(id, with_version(app, *board_id, std::move(*outcome)));
  const auto& failure = outcome.error();
  switch (failure.kind) {
    case bridge::FailureKind::NotOpen: return jsonrpc::failure(id, -32003, failure.message);
    case bridge::FailureKind::NoAnswer: return jsonrpc::failure(id, -32004, failure.message);
    case bridge::FailureKind::Failed: break;
  }
  return tool_error(id, failure.message);
}

}  // namespace korvale::board::mcp::handler
