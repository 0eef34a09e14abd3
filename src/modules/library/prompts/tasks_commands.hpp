// Bodies of the to-do IPC commands. The front end always writes as the user.
// Each answers the prompt's whole list as a TasksView, or an error string.
//
// The writing commands hold the prompt's tasks.json lock from load to save,
// so parallel writers of one list never lose each other's changes. A save
// never creates a prompt folder: a given promptId that names no prompt gets
// "prompt {id} not found" (nothing written, nothing emitted).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompts/tasks_rules.hpp"

namespace korvale::prompts::task_commands {

// The list of the given prompt, else of the active one ("no active prompt").
// Reads only; an unknown given id gives a fresh, empty list.
Result<TasksView> tasks_load(const fw::AppHandle& app, std::optional<std::string> prompt_id);

// Adds each item in order as the user (approved, status todo unless given)
// and saves, also for no items. Without an id the active prompt is used,
// made when needed (`crud::ensure_active`).
Result<TasksView> tasks_add(const fw::AppHandle& app, std::optional<std::string> prompt_id,
                            std::vector<NewTask> items);

// Applies one patch as the user; saves only when it is accepted.
Result<TasksView> tasks_update(const fw::AppHandle& app, std::optional<std::string> prompt_id, TaskPatch patch);

// Applies every patch as the user, all or nothing.
Result<TasksView> tasks_update_many(const fw::AppHandle& app, std::optional<std::string> prompt_id,
                                    std::vector<TaskPatch> patches);

}  // namespace korvale::prompts::task_commands
