// The board-file tools: the agent tools the core answers itself from the
// stored board files, without the board editor or a window.
//
//   list_boards, get_board, create_board, delete_board, rename_board,
//   query_elements, list_checkpoints, describe_scene, export_scene,
//   save_snapshot, list_snapshots, search_library, read_diagram_guide
//
// Each works on the board store (modules/board) and answers either a JSON
// value (the caller writes it as a tool result with sorted keys, compactly)
// or a text. Failures are texts for the agent: "missing required argument:
// {}", "rejected board id: {quoted}", "get_board needs element_ids. …",
// "scene is not valid JSON: {}", "mkdir history: {}", "mkdir exports: {}",
// and the board store's own texts unchanged.
//
// Common rules: a required text argument must be a JSON string (the empty
// string is left to later checks); an optional argument of another JSON type
// counts as absent. Scenes are parsed with the strict reader (nesting
// limited). No tool here takes a board lock or checks an expected version:
// exports and snapshots replace a file of the same name, and deleting a
// well-formed id that names no board succeeds.
//
// Calls block on file work: run them from runtime tasks. Thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::board::mcp::file_tools {

// What a tool answers on success: a JSON value, or a plain text (never an
// error).
struct ToolAnswer {
  std::optional<Json> json;
  std::string text;  // when `json` is empty

  static ToolAnswer of_json(Json value) { return {std::move(value), {}}; }
  static ToolAnswer of_text(std::string text) { return {std::nullopt, std::move(text)}; }
};

inline constexpr std::array<std::string_view, 13> TOOL_NAMES = {
    "list_boards",      "get_board",      "create_board",   "delete_board",  "rename_board",
    "query_elements",   "list_checkpoints", "describe_scene", "export_scene", "save_snapshot",
    "list_snapshots",   "search_library", "read_diagram_guide"};

// Whether `tool` is one of the thirteen names above (exact comparison).
bool serves(std::string_view tool);

// Runs the named tool on `args` (any JSON value; {} when the call had none).
// A name outside the thirteen: "tool {} has no implementation".
Result<ToolAnswer> run(const fw::AppHandle& app, std::string_view tool, const Json& args);

// The fixed note of `list_checkpoints`.
inline constexpr std::string_view CHECKPOINTS_NOTE =
    "Names are the version each one captured, oldest first. entries carries the same states with their "
    "timestamps and authors, newest first.";

// The needs-ids text of `get_board`.
inline constexpr std::string_view GET_BOARD_NEEDS_IDS =
    "get_board needs element_ids. To see what is on a board call describe_scene, or query_elements to find "
    "elements by kind, text or area.";

// The diagram guide `read_diagram_guide` answers (Markdown, unchanged).
extern const std::string_view DIAGRAM_GUIDE;

}  // namespace korvale::board::mcp::file_tools

namespace korvale::board::mcp::handler {

// The query rows of the live elements that pass every given filter, in scene
// order: not deleted; "type" exactly `type`; meeting `bbox` (`overlaps`);
// "text" whose full Unicode lower-casing contains `contains_text` lowered.
// Each row: {height, id, text, type, width, x, y}, null where the element
// has no such member. No elements array: no rows.
std::vector<Json> filter_elements(const Json* elements, const std::optional<std::string>& type,
                                  const std::optional<std::string>& contains_text, const Json* bbox);

}  // namespace korvale::board::mcp::handler
