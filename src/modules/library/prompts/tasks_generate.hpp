// To-do generation: a language model turns a prompt's dictated body into
// short to-do lines, which are appended to the prompt's list as proposed
// to-dos (the user approves each before an agent may start it).
//
// The model call goes through a settable transform function (the language-
// model subsystem's transform dispatch; a fake in tests). The list is loaded
// only after the model has answered, under the prompt's tasks.json lock, and
// saved right away: the lock is never held across the model call, so edits
// made meanwhile survive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "modules/library/prompts/tasks_rules.hpp"
#include "modules/account/settings/types.hpp"

namespace korvale::prompts::task_generate {

// The built-in instruction (984 bytes, 14 lines, no final line break).
extern const std::string_view SYSTEM_PROMPT;

// One usable line of the model's answer.
struct Item {
  std::string text;
  std::vector<std::uint32_t> screenshots;
  bool operator==(const Item&) const = default;
};

// The answer's usable lines: bullets ("- ", "* ", "+ ", "# ", "## ", each
// once, in that order) and one- or two-digit numbering ("12. ") removed,
// trailing "@screenshot-N" tokens moved into the item's numbers (in line
// order, neighbouring repeats dropped); empty lines skipped.
std::vector<Item> parse(std::string_view answer);

// Runs `system_prompt` over `text` with the configured provider; the model's
// whole reply, or an error string passed on unchanged.
using TransformFn = std::function<Result<std::string>(
    const fw::AppHandle& app, const settings::types::LlmConfig& llm, std::string_view system_prompt,
    std::string_view text, const std::optional<std::string>& api_key)>;
// The API key stored for a provider; none when none is needed or stored.
using KeyLookupFn =
    std::function<Result<std::optional<std::string>>(const fw::AppHandle& app, const std::string& provider)>;

// The language model as proposing to-dos reaches it, one set per app (see
// framework/services.hpp); the defaults are the language-model subsystem's
// transform dispatch and provider key lookup.
struct Services {
  TransformFn transform;
  KeyLookupFn key_lookup;

  static Services defaults();
};

// The IPC command: proposes to-dos from the prompt's body and answers the
// whole list. Errors: "no active prompt", "read prompt: {}", "This prompt is
// empty — dictate something first.", the settings' and the model's errors
// unchanged, "Nothing came back that looked like a to-do. Try again.", the
// to-do document's load and save errors, "to-do ids exhausted".
Result<task_commands::TasksView> tasks_generate(const fw::AppHandle& app, std::optional<std::string> prompt_id);

}  // namespace korvale::prompts::task_generate
