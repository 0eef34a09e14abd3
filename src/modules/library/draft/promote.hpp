// Promoting the draft into a new prompt of the library. It lives beside the
// draft (which it must hold locked throughout) and builds on the prompt
// library's folders, copy and summaries.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompts/crud.hpp"

namespace korvale::draft {

// Turns the draft into a new, active prompt: its text (byte for byte) becomes
// the body and its screenshot folder is copied into the prompt's, so every
// token names the same screenshot; then the draft is cleared. The draft
// folder is held for removing from the first read until it is gone. Events on
// success: "draft://cleared", "draft://text-changed" "", then
// "prompt://active-changed". Errors: "read draft: {}", "Draft is empty",
// those of `create_prompt_dir`, "write prompt: {}", "rename prompt: {}",
// "copy screenshots: {}" and "remove draft: {}" (these four delete the new
// prompt again and leave the draft untouched: the draft is removed in one
// rename, so a failed removal removed nothing).
Result<prompts::PromptSummary> promote_draft(const fw::AppHandle& app);

// The command `prompts_promote_draft`: the new prompt's PromptSummary.
Result<Json> prompts_promote_draft(const fw::AppHandle& app);

}  // namespace korvale::draft
