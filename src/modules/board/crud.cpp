#include "modules/board/crud.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "framework/process.hpp"
#include "modules/board/cloud_sync.hpp"
#include "modules/board/locks.hpp"
#include "modules/board/scene.hpp"
#include "modules/board/scene_cache.hpp"
#include "modules/board/storage.hpp"
#include "modules/board/text.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/staged_file.hpp"
#include "util/text_room.hpp"
#include "util/uuid.hpp"

namespace korvale::board::crud {

namespace fs = std::filesystem;

namespace {

void emit_id(const fw::AppHandle& app, std::string_view event, std::string_view id) {
  app.emit(event, Json(std::string(id)));
}

bool stat_ok(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

BoardSummary row(std::string id, const BoardMeta& m, const fs::path& dir) {
  BoardSummary s;
  s.id = std::move(id);
  s.title = m.title;
  s.version = m.version;
  s.element_count = m.element_count;
  s.created_at = m.created_at;
  s.updated_at = m.updated_at;
  const fs::path preview = dir / storage::PREVIEW_FILE;
  if (stat_ok(preview)) s.preview_path = fw::process::lossy_utf8(preview.native());
  return s;
}

}  // namespace

std::string empty_scene() {
  return R"({"appState":{"viewBackgroundColor":"#ffffff"},"elements":[],"files":{},)"
         R"("source":"https://korvale.app","type":"excalidraw","version":2})";
}

Result<std::string> validated_title(std::string_view title) {
  std::string_view t = text::trim(title);
  if (t.empty()) return fail("a board needs a name");
  std::size_t n = text::char_count(t);
  if (n > MAX_TITLE_CHARS) return fail(fmt::format("that name is {} characters; the limit is {}", n, MAX_TITLE_CHARS));
  return std::string(t);
}

Result<BoardSummary> create_board(const fw::AppHandle& app, const std::optional<std::string>& title,
                                  const Clock& clock) {
  // The title is settled first, so a refused one leaves no folder behind.
  std::string settled(UNTITLED);
  if (title) {
    auto t = validated_title(*title);
    if (!t) return fail(std::move(t.error()));
    settled = std::move(*t);
  }
  const std::string id = util::uuid_v4();
  auto dir = storage::board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("mkdir board: " + ec.message());
  if (auto w = storage::write_atomic(*dir / storage::SCENE_FILE, empty_scene()); !w) return fail(std::move(w.error()));
  const std::uint64_t now = clock();
  BoardMeta meta;
  meta.title = std::move(settled);
  meta.version = 1;
  meta.element_count = 0;
  meta.created_at = now;
  meta.updated_at = now;
  meta.last_origin = SaveOrigin::Local;
  if (auto w = storage::write_meta(app, id, meta); !w) return fail(std::move(w.error()));
  emit_id(app, "board://changed", id);
  return summary_for(app, id);
}

Result<std::vector<BoardSummary>> list_boards(const fw::AppHandle& app) {
  auto root = storage::boards_root(app);
  if (!root) return fail(std::move(root.error()));
  if (!stat_ok(*root)) return std::vector<BoardSummary>{};
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return fail("read_dir boards: " + ec.message());
  std::vector<BoardSummary> rows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;  // follows symbolic links
    std::string name = fw::process::lossy_utf8(it->path().filename().native());
    if (name == storage::TRASH_DIR) continue;
    auto meta = storage::read_meta(app, name);
    if (!meta) continue;
    rows.push_back(row(name, *meta, it->path()));
  }
  if (ec) return fail("next_entry: " + ec.message());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const BoardSummary& a, const BoardSummary& b) { return a.updated_at > b.updated_at; });
  return rows;
}

Result<std::string> load_board(const fw::AppHandle& app, std::string_view id) {
  auto path = storage::scene_path(app, id);
  if (!path) return fail(std::move(path.error()));
  if (!stat_ok(*path)) return fail(fmt::format("board {} has no scene", id));
  // Into room a long text gave back (an earlier load's reply), when there is some.
  auto text = storage::read_file(*path, &app.state_or_default<util::TextRoom>());
  if (!text) return fail("read scene: " + text.error());
  if (!text::valid_utf8(*text)) return fail("read scene: stream did not contain valid UTF-8");
  return text;
}

Result<BoardSummary> summary_for(const fw::AppHandle& app, std::string_view id) {
  auto meta = storage::read_meta(app, id);
  if (!meta) return fail(std::move(meta.error()));
  auto dir = storage::board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  return row(std::string(id), *meta, *dir);
}

Result<void> rename_board(const fw::AppHandle& app, std::string_view id, std::string_view title,
                          const Clock& clock) {
  if (auto dir = storage::board_dir(app, id); !dir) return fail(std::move(dir.error()));
  {
    // Under the save lock, so a save and a rename never write stale metadata.
    auto guard = locks::board_write_guard(id);
    auto meta = storage::read_meta(app, id);
    if (!meta) return fail(std::move(meta.error()));
    auto t = validated_title(title);
    if (!t) return fail(std::move(t.error()));
    meta->title = std::move(*t);
    meta->updated_at = clock();
    if (auto w = storage::write_meta(app, id, *meta); !w) return fail(std::move(w.error()));
  }
  emit_id(app, "board://changed", id);
  sync::spawn_push(app, std::string(id));
  return {};
}

// Saving, under the board's lock:
//   1. "meta.json" must exist ("board {} not found").
//   2. With a previous scene: unchanged elements answer the current version
//      and write nothing; otherwise the previous scene becomes a checkpoint
//      (whose failure never stops the save).
//   3. "board.json" gets the new scene, deleted elements compacted away.
//   4. "meta.json": version + 1, updated_at, element_count as given, origin.
//   5. "board://saved", "board://changed"; the cloud copy starts detached.
//
// The files change in that order (checkpoint and index, scene, metadata),
// each replaced whole. Their bytes are written first and flushed together,
// then renamed in order, each folder flushed before the next rename depends
// on it, so a crash leaves a prefix of that order and never a later file
// without an earlier one. The stored scene is read from disk on every save;
// what the save stored stays in memory (the board's scene cache entry) only
// to spare parsing those same bytes again.
namespace {

struct Previous {
  storage::PreviousScene file;
  std::shared_ptr<const scene_cache::Kept> kept;
  // The file holds bytes a save of this process wrote and flushed.
  bool flushed = false;
};

// The stored scene, read from disk: the kept parse when the bytes read are
// the kept bytes, else the parse of what was read. None when there is no
// readable scene (as load_board fails).
std::optional<Previous> previous_scene(scene_cache::SceneCache& cache, std::string_view id, const fs::path& path) {
  auto file = storage::PreviousScene::open(path);
  if (!file) return std::nullopt;
  if (auto kept = cache.find(id); kept && file->holds(kept->text)) {
    const bool flushed = kept->flushed && kept->flushed == scene_cache::mark_of(file->fd());
    return Previous{std::move(*file), std::move(kept), flushed};
  }
  const std::string* text = file->text();
  if (!text || !text::valid_utf8(*text)) return std::nullopt;
  auto kept = std::make_shared<scene_cache::Kept>();
  kept->parsed = cache.recycler().parse_owned(*text);
  kept->live = scene::count_live_elements(kept->parsed).value_or(0);
  kept->text = *text;
  return Previous{std::move(*file), std::move(kept), false};
}

// From this size on, a received text is parsed while a second thread reads
// the stored scene and writes the text to the scene file's temporary sibling:
// most saves store the text as it came.
constexpr std::size_t PARSE_BESIDE_FROM = 256 * 1024;

struct Received {
  scene::Parsed next;
  std::optional<Previous> previous;
  // The received text staged as the new scene file, not flushed: dropped
  // unused, it is removed, as a rule before the kernel has written it out.
  std::optional<util::StagedFile> early;
};

// Under the board's lock: the received text's parse and the stored scene.
Received receive(scene_cache::SceneCache& cache, std::string_view id, const fs::path& dir, const std::string& text,
                 const Result<fs::path>& scene_file) {
  Received r;
  bool beside = false;
  if (text.size() >= PARSE_BESIDE_FROM) {
    try {
      std::jthread side([&] {
        r.previous = previous_scene(cache, id, dir / storage::SCENE_FILE);
        // A text that shows a deleted element is stored compacted: it is
        // not worth writing out as it came.
        if (!scene_file || text.find(R"("isDeleted":true)") != std::string::npos) return;
        if (auto staged = storage::stage(*scene_file, text)) r.early.emplace(std::move(*staged));
      });
      beside = true;
      r.next = cache.recycler().parse_owned(text);
    } catch (const std::system_error&) {
      // No second thread to be had: the same steps, one after the other.
    }
  }
  if (!beside) {
    r.next = cache.recycler().parse_owned(text);
    r.previous = previous_scene(cache, id, dir / storage::SCENE_FILE);
  }
  return r;
}

// The save of a received scene text. The text is parsed where it lies, with
// room made for the parser's padding (it usually arrives with it), and stored
// from there.
Result<std::uint64_t> save_text(const fw::AppHandle& app, std::string_view id, std::string scene_text,
                                std::uint32_t element_count, SaveOrigin origin, const Clock& clock) {
  std::uint64_t version = 0;
  {
    auto guard = locks::board_write_guard(id);
    auto dir = storage::board_dir(app, id);
    if (!dir) return fail(std::move(dir.error()));
    if (!stat_ok(*dir / storage::META_FILE)) return fail(fmt::format("board {} not found", id));
    scene_cache::SceneCache& cache = scene_cache::of(app);
    // Whatever happens below, the entry describes the file it was made from
    // or nothing; it is replaced only once the new scene is in place.

    if (scene_text.capacity() < scene_text.size() + scene::padding())
      scene_text.reserve(scene_text.size() + scene::padding());
    auto path = storage::scene_path(app, id);
    Received received = receive(cache, id, *dir, scene_text, path);
    scene::Parsed next = std::move(received.next);
    std::optional<Previous> previous = std::move(received.previous);
    std::optional<std::uint64_t> now;
    std::optional<storage::PendingCheckpoint> pending;
    if (previous) {
      if (scene::same_elements(previous->kept->parsed, next)) {
        cache.recycler().give_back(std::move(next));
        auto meta = storage::read_meta(app, id);
        if (!meta) return fail(std::move(meta.error()));
        cache.keep(id, std::move(previous->kept));
        return meta->version;
      }
      storage::CheckpointInput in;
      if (auto meta = storage::read_meta(app, id)) {
        in.previous_version = meta->version;
        in.previous_origin = meta->last_origin;
      }
      now = clock();
      in.previous = &previous->file;
      in.previous_flushed = previous->flushed;
      in.previous_live = previous->kept->live;
      in.new_origin = origin;
      in.new_element_count = element_count;
      in.now = *now;
      if (auto p = storage::prepare_checkpoint(app, id, in)) pending = std::move(*p);  // best effort
    }

    // The stored bytes are the received text itself unless elements were
    // compacted away; only then is a new text made.
    const scene::ElementFacts facts = scene::element_facts(next);
    std::optional<std::string> compacted = facts.any_deleted ? scene::compacted(scene_text, next) : std::nullopt;
    const std::string_view bytes = compacted ? std::string_view(*compacted) : scene_text;
    // A compacted text's parse, kept for the next save, is made while the
    // files are flushed.
    scene::Parsed compacted_parse;
    std::jthread parse_beside;
    if (compacted) {
      cache.recycler().give_back(std::move(next));
      try {
        parse_beside = std::jthread([&] { compacted_parse = cache.recycler().parse_owned(*compacted); });
      } catch (const std::system_error&) {
        compacted_parse = cache.recycler().parse_owned(*compacted);
      }
    }
    if (!path) return fail(std::move(path.error()));
    if (compacted) received.early.reset();  // removes the sibling holding the text as received
    auto staged_scene =
        received.early ? Result<util::StagedFile>(std::move(*received.early)) : storage::stage(*path, bytes);
    received.early.reset();
    Result<util::StagedFile> staged_meta = fail("");
    auto meta = storage::read_meta(app, id);
    if (meta) {
      meta->version += 1;
      meta->updated_at = now ? *now : clock();
      meta->element_count = element_count;
      meta->last_origin = origin;
      staged_meta = storage::stage(*dir / storage::META_FILE, meta->to_pretty());
    }
    // The small files start on their way first, so that the scene's flush
    // tends to carry them and theirs cost little.
    if (staged_meta) staged_meta->start_sync();
    if (pending) pending->start_flush();
    Result<void> scene_synced = staged_scene ? storage::sync_staged(*staged_scene) : fail(staged_scene.error());
    Result<void> meta_synced = staged_meta ? storage::sync_staged(*staged_meta) : fail(staged_meta.error());

    if (pending) (void)storage::finish_checkpoint(*pending);  // best effort
    std::shared_ptr<const scene_cache::Kept> replaced = previous ? std::move(previous->kept) : nullptr;
    previous.reset();
    cache.forget(id);
    // Once no one else holds the replaced scene, its parse's memory serves the
    // next parse and its text's the next long message received.
    if (replaced && replaced.use_count() == 1) {
      auto& gone = const_cast<scene_cache::Kept&>(*replaced);
      cache.recycler().give_back(std::move(gone.parsed));
      app.state_or_default<util::TextRoom>().give(std::move(gone.text));
    }
    replaced.reset();
    if (!scene_synced) return fail(std::move(scene_synced.error()));
    if (auto w = storage::commit_staged(*staged_scene); !w) return fail(std::move(w.error()));
    util::sync_folder(*dir);
    // Kept for the next save: the stored bytes, their parse and the file
    // they were flushed in.
    if (auto stored = storage::PreviousScene::open(*path)) {
      auto mark = scene_cache::mark_of(stored->fd());
      if (mark && mark->dev == staged_scene->device() && mark->ino == staged_scene->inode()) {
        auto kept = std::make_shared<scene_cache::Kept>();
        if (compacted) {
          if (parse_beside.joinable()) parse_beside.join();
          kept->parsed = std::move(compacted_parse);
          kept->live = scene::count_live_elements(kept->parsed).value_or(0);
        } else {
          kept->parsed = std::move(next);
          kept->live = facts.live.value_or(0);
        }
        kept->flushed = mark;
        // A text the next save would not read as a scene (not UTF-8) is not
        // kept: that save reads the file and finds no previous scene.
        if (kept->parsed.ok() || text::valid_utf8(bytes)) {
          kept->text = compacted ? std::move(*compacted) : std::move(scene_text);
          cache.keep(id, std::move(kept));
        }
      }
    }

    if (!meta) return fail(std::move(meta.error()));
    if (!meta_synced) return fail(std::move(meta_synced.error()));
    if (auto w = storage::commit_staged(*staged_meta); !w) return fail(std::move(w.error()));
    util::sync_folder(*dir);
    version = meta->version;
  }
  emit_id(app, "board://saved", id);
  emit_id(app, "board://changed", id);
  sync::spawn_push(app, std::string(id));
  return version;
}

}  // namespace

Result<std::uint64_t> save_board(const fw::AppHandle& app, std::string_view id, std::string_view scene_text,
                                 std::uint32_t element_count, SaveOrigin origin, const Clock& clock) {
  // The id is tested before a lock entry is made for it.
  if (auto dir = storage::board_dir(app, id); !dir) return fail(std::move(dir.error()));
  std::string text;
  text.reserve(scene_text.size() + scene::padding());
  text.assign(scene_text);
  return save_text(app, id, std::move(text), element_count, origin, clock);
}

bool same_elements(std::string_view a, std::string_view b) {
  return scene::same_elements(scene::parse(a), scene::parse(b));
}

std::string compact_deleted(std::string_view s) { return scene::compact_deleted(s, scene::parse(s)); }

// ---- Command bodies ----------------------------------------------------------

Result<BoardSummary> board_create(const fw::AppHandle& app, std::optional<std::string> title) {
  return create_board(app, title);
}

Result<Json> board_list(const fw::AppHandle& app) {
  auto rows = list_boards(app);
  if (!rows) return fail(std::move(rows.error()));
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(r.to_json());
  return out;
}

Result<std::string> board_load(const fw::AppHandle& app, std::string id) { return load_board(app, id); }

Result<void> board_rename(const fw::AppHandle& app, std::string id, std::string title) {
  return rename_board(app, id, title);
}

Result<std::uint64_t> board_save(const fw::AppHandle& app, std::string id, std::string scene_json,
                                 std::uint32_t element_count, std::optional<SaveOrigin> origin) {
  if (auto dir = storage::board_dir(app, id); !dir) return fail(std::move(dir.error()));
  return save_text(app, id, std::move(scene_json), element_count, origin.value_or(SaveOrigin::Local), system_clock());
}

}  // namespace korvale::board::crud
