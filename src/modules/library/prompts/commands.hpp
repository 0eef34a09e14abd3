// Bodies of the prompt library's IPC commands (all asynchronous: they run on
// runtime tasks). Error texts are the library's (see crud.hpp, storage.hpp).
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::prompts::commands {

// JSON array of PromptSummary, newest first.
Result<Json> prompts_list(const fw::AppHandle& app);
// The new, active prompt's PromptSummary.
Result<Json> prompts_create(const fw::AppHandle& app);
// Null; "prompt://active-changed" with the id.
Result<void> prompts_set_active(const fw::AppHandle& app, std::string id);
// Null; removes the pointer, then "prompt://active-changed" with null.
Result<void> prompts_clear_active(const fw::AppHandle& app);
// The active id as a string, or null. Only reads.
Result<Json> prompts_get_active(const fw::AppHandle& app);
// Null; see crud::delete_prompt_impl.
Result<void> prompts_delete(const fw::AppHandle& app, std::string id);
// The copy's PromptSummary; see crud::duplicate_prompt_impl.
Result<Json> prompts_duplicate(const fw::AppHandle& app, std::string id);

}  // namespace korvale::prompts::commands
