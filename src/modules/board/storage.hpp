// Where board files live and how they are written and read.
//
// Layout under the content root (`prompts::storage::content_root`):
//   boards/<id>/board.json          the scene (editor's JSON scene format)
//   boards/<id>/meta.json           BoardMeta, pretty-printed
//   boards/<id>/preview.png         the last preview image (optional)
//   boards/<id>/history/index.json  HistoryIndex, compact
//   boards/<id>/history/v<N>.json   automatic checkpoint: the scene of version N
//   boards/<id>/history/named-<name>.json   named snapshot
//   boards/.trash/<id>/             a deleted board, moved whole
//   board-exports/                  exports
//
// Every operation that takes a board id resolves it through `board_dir` or
// `trashed_board_dir`, which refuse an id outside the rule (1..64 bytes of
// ASCII letters, digits, '-' and '_') with `rejected board id: "<id>"` before
// the content root is asked. Path operations create and test nothing.
//
// Every board file is written by `write_atomic`: a sibling whose extension is
// replaced by "<uuid>.partial" ("meta.json" -> "meta.<uuid>.partial") is
// written and renamed over the target, so readers see the old file or the new
// one, never a part. The target's folder must exist.
//
// Errors are the texts named on each function. Nothing here locks or logs;
// saves serialise themselves with board::locks. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/board/types.hpp"
#include "util/atomic_file.hpp"
#include "util/staged_file.hpp"
#include "util/text_room.hpp"

namespace korvale::board::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view BOARDS_DIR = "boards";
inline constexpr std::string_view TRASH_DIR = ".trash";
inline constexpr std::string_view SCENE_FILE = "board.json";
inline constexpr std::string_view META_FILE = "meta.json";
inline constexpr std::string_view PREVIEW_FILE = "preview.png";
inline constexpr std::string_view HISTORY_DIR = "history";
inline constexpr std::string_view INDEX_FILE = "index.json";
inline constexpr std::string_view SNAPSHOT_PREFIX = "named-";

// ---- Names -------------------------------------------------------------------

bool is_valid_board_id(std::string_view id);
// ASCII letters, digits and '-' (no length limit; '_' refused).
bool is_valid_checkpoint_stem(std::string_view stem);
// The trimmed name, or "give the snapshot a name between 1 and 60
// characters" / `rejected snapshot name: "<name as given>"`.
Result<std::string> validated_snapshot_name(std::string_view name);

// ---- Paths -------------------------------------------------------------------

Result<fs::path> boards_root(const fw::AppHandle& app);
// `rejected board id: "<id>"`, then the content root's own error.
Result<fs::path> board_dir(const fw::AppHandle& app, std::string_view id);
Result<fs::path> scene_path(const fw::AppHandle& app, std::string_view id);
Result<fs::path> history_dir(const fw::AppHandle& app, std::string_view id);
Result<fs::path> index_path(const fw::AppHandle& app, std::string_view id);
// `rejected checkpoint name: "<stem>"` first, then the board_dir errors.
Result<fs::path> checkpoint_path(const fw::AppHandle& app, std::string_view id, std::string_view stem);
// The snapshot name rules first, then the board_dir errors.
Result<fs::path> snapshot_path(const fw::AppHandle& app, std::string_view id, std::string_view name);
Result<fs::path> trash_root(const fw::AppHandle& app);
Result<fs::path> trashed_board_dir(const fw::AppHandle& app, std::string_view id);

// ---- Files -------------------------------------------------------------------

// The temporary sibling `write_atomic` uses for `target` (a fresh UUID each call).
fs::path temp_sibling(const fs::path& target);
// Errors: "write temp: {}", "rename: {}". A failed write leaves the target whole.
Result<void> write_atomic(const fs::path& target, std::string_view bytes);
// The first two steps of write_atomic, with its error texts: the bytes written
// to a temporary sibling of `target` (not yet flushed or renamed).
Result<util::StagedFile> stage(const fs::path& target, std::string_view bytes);
// The error texts of write_atomic for a staged file's `sync` and `commit`.
Result<void> sync_staged(util::StagedFile& staged);
Result<void> commit_staged(util::StagedFile& staged);

// Reads a whole file (into room taken from `room` when it has some large
// enough). Error: the system's text ("No such file or directory").
Result<std::string> read_file(const fs::path& path, util::TextRoom* room = nullptr);

// Errors: "encode meta: {}", board_dir's, write_atomic's.
Result<void> write_meta(const fw::AppHandle& app, std::string_view id, const BoardMeta& meta);
// Errors: board_dir's, "read meta: {}" (missing, unreadable, not UTF-8),
// "decode meta: {}".
Result<BoardMeta> read_meta(const fw::AppHandle& app, std::string_view id);
// The decoding step alone ("decode meta: {}" is the caller's prefix).
Result<BoardMeta> decode_meta(std::string_view text);

// ---- History -----------------------------------------------------------------

// The checkpoint number of a stem: the digits after a leading "v" (a "+"
// sign allowed); 0 for anything else or on overflow.
std::uint64_t checkpoint_number(std::string_view stem);
// True only for "v" followed by one or more ASCII digits: the stems saves
// make, and the only files eviction may remove.
bool is_numbered_checkpoint(std::string_view stem);

// Stems of the history files in folder order: names ending in ".json", other
// than "index.json", whose stem holds no ".partial". No history folder: empty.
// Errors: board_dir's, "read_dir history: {}", "next_entry: {}".
Result<std::vector<std::string>> history_stems(const fw::AppHandle& app, std::string_view id);
// The stems not starting with "named-", stably sorted by checkpoint number.
Result<std::vector<std::string>> list_checkpoints(const fw::AppHandle& app, std::string_view id);
std::vector<std::string> sort_checkpoints(std::vector<std::string> stems);
// Snapshot names (stems without "named-"), ascending byte order.
Result<std::vector<std::string>> list_snapshots(const fw::AppHandle& app, std::string_view id);

// The board's index; empty on any failure.
HistoryIndex read_index(const fw::AppHandle& app, std::string_view id);
Result<void> write_index(const fw::AppHandle& app, std::string_view id, const HistoryIndex& index);

// The checkpoints to evict, oldest first. `checkpoints` are oldest first and
// `sizes` match them; stems in `protect` are never chosen. Nothing goes while
// there are 5 or fewer; eviction stops once at most 30 remain within 128 MiB,
// or when 5 remain.
inline constexpr std::size_t KEEP_AT_LEAST = 5;
inline constexpr std::size_t MAX_CHECKPOINTS = 30;
inline constexpr std::uint64_t MAX_HISTORY_BYTES = 134'217'728;
inline constexpr std::size_t PROTECTED_BOUNDARIES = 3;
std::vector<std::string> evictable(const std::vector<std::string>& checkpoints,
                                   const std::vector<std::uint64_t>& sizes,
                                   const std::vector<std::string>& protect);

// The scene a save replaces: the open "board.json" and, once read, its text.
// Move-only; closes the file when dropped.
class PreviousScene {
 public:
  // The board's scene file opened for reading; none when it is missing, not a
  // regular file or cannot be opened.
  static std::optional<PreviousScene> open(const fs::path& path);
  PreviousScene(PreviousScene&& other) noexcept;
  PreviousScene& operator=(PreviousScene&& other) noexcept;
  PreviousScene(const PreviousScene&) = delete;
  PreviousScene& operator=(const PreviousScene&) = delete;
  ~PreviousScene();

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // The file's bytes, read on first use (with room past the end for the scene
  // parser); null when the read fails.
  const std::string* text();
  // Whether the file's bytes are exactly `bytes`; read in pieces, without
  // holding the whole file when `text` was not read. False when the read fails.
  bool holds(std::string_view bytes);

 private:
  PreviousScene(fs::path path, int fd, std::uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  fs::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::optional<std::string> text_;
  bool read_failed_ = false;
};

// What a checkpoint is taken from: the scene being replaced and the save
// that replaces it.
struct CheckpointInput {
  PreviousScene* previous = nullptr;
  // The previous file's bytes are known to be on disk already (the save that
  // wrote it flushed them), so linking it needs no flush of its own.
  bool previous_flushed = false;
  std::uint32_t previous_live = 0;  // live elements of the previous scene
  std::uint64_t previous_version = 0;
  SaveOrigin previous_origin = SaveOrigin::Local;
  SaveOrigin new_origin = SaveOrigin::Local;
  std::uint32_t new_element_count = 0;
  std::uint64_t now = 0;
};
// Seconds within which saves of one author share one checkpoint.
inline constexpr std::uint64_t LOCAL_WINDOW_SECS = 10;
inline constexpr std::uint64_t AGENT_WINDOW_SECS = 45;

// A checkpoint in two steps, so that a save can flush its own files together
// with it: `prepare` decides (coalescing), puts history/v<N>.json in place,
// chooses what to evict and writes the new index beside its target;
// `finish` flushes the index, removes the evicted files, renames the index
// into place and flushes the history folder once for all of it.
//
// history/v<N>.json is the previous file itself, linked under the new name
// (its bytes flushed first unless `previous_flushed`), or a flushed copy where the file system
// cannot link or the file has other names too. An existing v<N>.json with
// other bytes is kept as it is (it holds the true scene of version N) and
// nothing changes. The history folder is made only inside an existing board
// folder.
class PendingCheckpoint {
 public:
  // Whether a checkpoint was written (or already there).
  bool taken() const { return taken_; }
  // Starts writing the staged index to disk (see util::StagedFile).
  void start_flush();

 private:
  friend Result<PendingCheckpoint> prepare_checkpoint(const fw::AppHandle&, std::string_view,
                                                      const CheckpointInput&);
  friend Result<void> finish_checkpoint(PendingCheckpoint&);
  bool taken_ = false;
  fs::path history_;
  std::vector<std::string> evicted_;
  std::optional<util::StagedFile> index_;
};
// An error when a step failed; the save ignores it (and the checkpoint).
Result<PendingCheckpoint> prepare_checkpoint(const fw::AppHandle& app, std::string_view id,
                                             const CheckpointInput& in);
Result<void> finish_checkpoint(PendingCheckpoint& pending);
// Both steps at once. Answers whether a checkpoint was written (or already
// there); an error when a step failed (the save ignores both).
Result<bool> checkpoint(const fw::AppHandle& app, std::string_view id, const CheckpointInput& in);
// Evicts from `index` and the folder; `checkpoints` oldest first.
// `evict_from_index` is its first half: the stems to remove, their notes
// already dropped from `index`.
std::vector<std::string> evict_from_index(const std::vector<std::string>& checkpoints, HistoryIndex& index);
Result<void> rotate(const fw::AppHandle& app, std::string_view id, const std::vector<std::string>& checkpoints,
                    HistoryIndex& index);

// Size in bytes and modification time (Unix seconds), each 0 when unreadable.
struct FileFacts {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};
FileFacts file_facts(const fs::path& path);

// Every history entry, newest first (stable: checkpoints by number, then
// snapshots by name). Errors: board_dir's, the listing's.
Result<std::vector<HistoryEntry>> list_history(const fw::AppHandle& app, std::string_view id);
// The text of one history file. Errors: the path rules, "read history scene: {}".
Result<std::string> read_history_scene(const fw::AppHandle& app, std::string_view id, std::string_view name,
                                       HistoryKind kind);

// ---- Exports -------------------------------------------------------------------

inline constexpr std::string_view EXPORTS_DIR = "board-exports";

// The file stem for a user-typed name: trimmed, an exact ".<extension>"
// ending removed, then only ASCII letters, digits, space, '_' and '-'. The
// extension must be 1..16 ASCII letters or digits. Errors:
// `rejected file extension: "<ext>"`, "a file name is required",
// "give a file name only — exports are written into your Korvale folder",
// `"<name>" ends in .<x>, but this writes .<ext>. Pass "<stem>", or use the
// tool that writes .<x>.`, `rejected file name: "<name>"`.
Result<std::string> safe_export_stem(std::string_view name, std::string_view extension);
// "<content root>/board-exports/<stem>.<ext>". Creates nothing.
Result<fs::path> export_path(const fw::AppHandle& app, std::string_view name, std::string_view extension);
// The first free "<stem>.<ext>", "<stem> (n).<ext>" (n = 1..999) in the
// Downloads folder. Errors: the stem's, "download_dir: {}",
// "there are already too many files with that name in Downloads".
Result<fs::path> download_path(const fw::AppHandle& app, std::string_view name, std::string_view extension);

// ---- Crash leftovers ------------------------------------------------------------

// The temporary siblings `write_atomic` leaves when killed: board, meta,
// index and history files under the boards folder (live and trashed boards),
// and exports.
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

}  // namespace korvale::board::storage
