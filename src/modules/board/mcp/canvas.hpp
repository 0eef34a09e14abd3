// Canvas tools: the native side of an agent tool that the board editor
// carries out on the live canvas. `run_canvas_tool` (handler.hpp) checks the
// board id and the agent's expected version, prepares the arguments, takes
// the board's turn lock, brings the board on screen, hands the call to the
// canvas and stamps the board's version into the answer.
//
// The preparation helpers below answer the arguments the canvas receives (a
// copy of the agent's with members added) or an error text for the agent.
// Stored files are parsed with the strict reader (nesting limited), so a
// hostile file is an error text, never a crash. Thread-safe; they block on
// file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::board::mcp::handler {

// The conflict text of an expected version that is not the board's.
std::string version_conflict(std::uint64_t expected, std::uint64_t current);
// "expected_version" when it is a JSON number held as a non-negative integer;
// any other form (absent, text, negative, 4.0) is no expectation.
std::optional<std::uint64_t> expected_version(const Json& args);

// Reads the file at `path` and answers a copy of `args` with "checkpoint"
// set to `label` and "scene" to the parsed file (when `args` is an object).
// Errors: "No file at {path}.", "That file is not a valid scene: {}".
Result<Json> read_scene_into_args(const std::filesystem::path& path, std::string_view label, const Json& args);

// `place_item`: "elements" of the component named by "item", else "svg" of
// the icon of that name (components first). Errors: "missing required
// argument: item", the nothing-in-the-library text.
Result<Json> resolve_library_item(const Json& args);
// The icon's complete SVG document around its drawing.
std::string icon_svg(std::string_view d);

// `restore_checkpoint`: the checkpoint named by "checkpoint" (text), or the
// newest; "checkpoint" and "scene" set.
Result<Json> resolve_checkpoint(const fw::AppHandle& app, std::string_view board_id, const Json& args);
// `restore_snapshot`: the named snapshot "name"; "checkpoint" and "scene" set.
Result<Json> resolve_named_scene(const fw::AppHandle& app, std::string_view board_id, const Json& args);

// The canvas's result with the board's version read now: into the object
// held by the first text item when there is one, else as
// "structuredContent": {"version": …}. Not an object, or the version
// unreadable: unchanged.
Json with_version(const fw::AppHandle& app, std::string_view board_id, Json result);

}  // namespace korvale::board::mcp::handler
