// The prompt tools: agents list the user's prompts, read one whole brief
// (text, screenshots, recordings, to-dos) and propose and update its to-dos.
//
//   list_prompts, get_prompt, update_task
//
// They run only while the user shares prompts (the caller checks). Results
// are JSON values (written sorted and compact by the caller); failures are
// texts for the agent.
//
// Prompt ids come from agents: each is checked as one plain folder name
// (no separators, ".", "..", NUL or control characters) before any file is
// touched. `update_task` writes under the prompt's to-do lock (shared with
// the application's own to-do commands) from its load to its save, as the
// calling agent: an agent named "you" is still an agent. It never creates a
// prompt's folder: an id that names no prompt is "prompt {id} not found".
//
// Calls block on file work. Thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::board::mcp::prompt_tools {

inline constexpr std::array<std::string_view, 3> TOOL_NAMES = {"list_prompts", "get_prompt", "update_task"};

bool serves(std::string_view tool);

// Runs the named tool as `agent` (its display name). Names outside the
// three: "tool {} has no implementation".
Result<Json> run(const fw::AppHandle& app, std::string_view tool, std::string_view agent, const Json& args);

inline constexpr std::string_view NO_OPEN_PROMPT =
    "No prompt is open in the app, so there is nothing to read. Call list_prompts and pass a prompt_id.";

}  // namespace korvale::board::mcp::prompt_tools

namespace korvale::board::mcp::handler {

// The prompt a call works on: its "prompt_id" when that is text (checked as
// one plain folder name, not looked up), else the prompt open in the app.
// Errors: "invalid id: {quoted}", "read active pointer: {}", the
// no-open-prompt text.
Result<std::string> resolve_prompt(const fw::AppHandle& app, const Json& args);

}  // namespace korvale::board::mcp::handler
