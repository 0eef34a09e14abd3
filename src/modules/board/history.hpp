// The command bodies over a board's history folder: list every entry, keep
// the current scene as a named snapshot, read one entry's scene. None of
// them takes the save lock or emits an event.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/board/types.hpp"

namespace korvale::board::history {

// Array of HistoryEntry, newest first.
Result<Json> board_history_list(const fw::AppHandle& app, std::string id);
// Copies "board.json" to history/named-<trimmed name>.json (replacing one of
// that name). Errors: load_board's, the snapshot name rules,
// "mkdir history: {}", the write errors.
Result<void> board_history_save(const fw::AppHandle& app, std::string id, std::string name);
// The text of a checkpoint (kind auto, name = stem) or a snapshot.
Result<std::string> board_history_scene(const fw::AppHandle& app, std::string id, std::string name,
                                        HistoryKind kind);

// The trash commands (operations in crud.hpp).
Result<Json> board_trash_list(const fw::AppHandle& app);
Result<void> board_trash_restore(const fw::AppHandle& app, std::string id);
Result<void> board_trash_purge(const fw::AppHandle& app, std::string id);

}  // namespace korvale::board::history
