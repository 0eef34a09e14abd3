// Making, listing, loading, renaming and saving boards; the command bodies of
// `board_create`, `board_list`, `board_load`, `board_rename`, `board_save`.
//
// The agents' board tools call the same operations, so boards made or changed
// by an agent follow the same rules. Operations that stamp a time take a
// Clock (default: the system clock).
//
// Saves and renames of one board are serialised by its lock in
// board::locks; everything else reads files that writers replace whole.
// Events (to all windows, payload the board id): "board://changed" after a
// creation, rename or save, "board://saved" before it on a save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/board/types.hpp"

namespace korvale::board::crud {

inline constexpr std::string_view UNTITLED = "Untitled board";
inline constexpr std::size_t MAX_TITLE_CHARS = 200;

// The scene of a new board (compact, keys in order).
std::string empty_scene();

// Trimmed title of 1..200 characters. Errors: "a board needs a name",
// "that name is {} characters; the limit is 200".
Result<std::string> validated_title(std::string_view title);

// A new board with a random id, the empty scene and version 1; emits
// "board://changed". A refused title leaves nothing behind. Errors: the
// title rule, "mkdir board: {}", the write errors.
Result<BoardSummary> create_board(const fw::AppHandle& app, const std::optional<std::string>& title,
                                  const Clock& clock = system_clock());

// Every board whose folder holds a readable "meta.json", newest update first
// (stable). No boards folder: empty. Errors: the content root's,
// "read_dir boards: {}", "next_entry: {}".
Result<std::vector<BoardSummary>> list_boards(const fw::AppHandle& app);

// The text of "board.json". Errors: the id rule, "board {} has no scene",
// "read scene: {}".
Result<std::string> load_board(const fw::AppHandle& app, std::string_view id);

// The list row of one board. Errors: read_meta's.
Result<BoardSummary> summary_for(const fw::AppHandle& app, std::string_view id);

// A new title (the title rule), "updated_at" now; emits "board://changed" and
// starts the cloud copy. Takes the board's save lock.
Result<void> rename_board(const fw::AppHandle& app, std::string_view id, std::string_view title,
                          const Clock& clock = system_clock());

// Stores a whole scene (see the save rules in crud.cpp): keeps the replaced
// scene as a checkpoint, raises the version, emits "board://saved" and
// "board://changed", starts the cloud copy; answers the version after the
// call. Unchanged elements write nothing and answer the current version.
// Errors: the id rule, "board {} not found", the write and meta errors.
Result<std::uint64_t> save_board(const fw::AppHandle& app, std::string_view id, std::string_view scene,
                                 std::uint32_t element_count, SaveOrigin origin,
                                 const Clock& clock = system_clock());

// ---- Trash -------------------------------------------------------------------
// A deleted board's folder moves whole to "boards/.trash/<id>" with a stamp
// "deleted-at.json" ({"deleted_at":<unix seconds>}). Each delete then purges
// trashed boards older than 30 days. Delete, restore and purge take the
// board's save lock.

inline constexpr std::uint64_t TRASH_RETENTION_SECS = 2'592'000;
inline constexpr std::string_view DELETED_AT_FILE = "deleted-at.json";

// Moves the live board to the trash (an earlier trashed copy of the id is
// replaced only once the move succeeded), stamps it, emits "board://changed",
// sweeps the trash and starts the cloud removal. A board that is not there
// succeeds all the same. Errors: the id rule, "mkdir trash: {}",
// "trash board: {}".
Result<void> delete_board(const fw::AppHandle& app, std::string_view id, const Clock& clock = system_clock());
// Trashed boards with readable metadata, newest deletion first (stable).
// Errors: the content root's, "read_dir trash: {}", "next_entry: {}".
Result<std::vector<TrashedBoard>> list_trash(const fw::AppHandle& app);
// Moves a trashed board back; emits "board://changed", starts the cloud copy.
// Errors: the id rule, "that board is no longer in the trash",
// "a board with that id is already here", "restore board: {}".
Result<void> restore_trashed(const fw::AppHandle& app, std::string_view id);
// Removes a trashed board for good; nothing there is no error.
// Errors: the id rule, "purge board: {}".
Result<void> purge_trashed(const fw::AppHandle& app, std::string_view id);
// Purges every trashed board whose stamp is more than 30 days before `now`.
// Boards without a readable stamp, and `spare`, are left alone. Never fails.
void purge_expired_trash(const fw::AppHandle& app, std::uint64_t now, std::string_view spare = {});
// "read trashed meta: {}", "parse trashed meta: {}" (and the id rule).
Result<BoardMeta> read_trashed_meta(const fw::AppHandle& app, std::string_view id);
// The stamp of a trashed board; none when missing or unreadable.
std::optional<std::uint64_t> trashed_at(const fw::AppHandle& app, std::string_view id);

// ---- Exports and preview ---------------------------------------------------------
// Decoded base64 (standard alphabet, canonical padding, nothing else) written
// atomically; the reply is the written path.
// board_export_write: into "board-exports" in the content root (made when
// missing), replacing a file of that name.
// board_export_download: into Downloads under the first free name of
// "<stem>.<ext>", "<stem> (1).<ext>" ... "<stem> (999).<ext>".
// board_preview_write: "preview.png" of the board; null removes it. Emits
// "board://changed" on success.

// Text forms of the scene rules (each parses its texts once).
bool same_elements(std::string_view a, std::string_view b);
std::string compact_deleted(std::string_view scene);

// ---- Command bodies ----------------------------------------------------------
Result<BoardSummary> board_create(const fw::AppHandle& app, std::optional<std::string> title);
Result<Json> board_list(const fw::AppHandle& app);
Result<std::string> board_load(const fw::AppHandle& app, std::string id);
Result<void> board_rename(const fw::AppHandle& app, std::string id, std::string title);
Result<std::uint64_t> board_save(const fw::AppHandle& app, std::string id, std::string scene_json,
                                 std::uint32_t element_count, std::optional<SaveOrigin> origin);
Result<void> board_delete(const fw::AppHandle& app, std::string id);
Result<std::string> board_export_write(const fw::AppHandle& app, std::string file_name, std::string extension,
                                       std::string data_base64);
Result<std::string> board_export_download(const fw::AppHandle& app, std::string file_name, std::string extension,
                                          std::string data_base64);
Result<void> board_preview_write(const fw::AppHandle& app, std::string id, std::optional<std::string> preview_base64);

}  // namespace korvale::board::crud
