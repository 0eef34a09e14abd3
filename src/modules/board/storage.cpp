#include "modules/board/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "framework/process.hpp"
#include "modules/board/scene.hpp"
#include "modules/board/text.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/atomic_file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvale::board::storage {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string os_error(int e) { return std::strerror(e); }

// The text of a file name, invalid UTF-8 replaced.
std::string name_text(const fs::path& p) { return fw::process::lossy_utf8(p.filename().native()); }

}  // namespace

// ---- Names -------------------------------------------------------------------

bool is_valid_board_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_valid_checkpoint_stem(std::string_view stem) {
  return std::all_of(stem.begin(), stem.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

Result<std::string> validated_snapshot_name(std::string_view name) {
  std::string_view t = text::trim(name);
  if (t.empty() || t.size() > 60) return fail("give the snapshot a name between 1 and 60 characters");
  bool ok = std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_alnum(c) || c == ' ' || c == '_' || c == '-'; });
  if (!ok) return fail("rejected snapshot name: " + util::debug_quote(name));
  return std::string(t);
}

// ---- Paths -------------------------------------------------------------------

Result<fs::path> boards_root(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return fail(std::move(root.error()));
  return *root / BOARDS_DIR;
}

Result<fs::path> board_dir(const fw::AppHandle& app, std::string_view id) {
  if (!is_valid_board_id(id)) return fail("rejected board id: " + util::debug_quote(id));
  auto root = boards_root(app);
  if (!root) return root;
  return *root / id;
}

Result<fs::path> scene_path(const fw::AppHandle& app, std::string_view id) {
  auto dir = board_dir(app, id);
  if (!dir) return dir;
  return *dir / SCENE_FILE;
}

Result<fs::path> history_dir(const fw::AppHandle& app, std::string_view id) {
  auto dir = board_dir(app, id);
  if (!dir) return dir;
  return *dir / HISTORY_DIR;
}

Result<fs::path> index_path(const fw::AppHandle& app, std::string_view id) {
  auto dir = history_dir(app, id);
  if (!dir) return dir;
  return *dir / INDEX_FILE;
}

Result<fs::path> checkpoint_path(const fw::AppHandle& app, std::string_view id, std::string_view stem) {
  if (!is_valid_checkpoint_stem(stem)) return fail("rejected checkpoint name: " + util::debug_quote(stem));
  auto dir = history_dir(app, id);
  if (!dir) return dir;
  return *dir / (std::string(stem) + ".json");
}

Result<fs::path> snapshot_path(const fw::AppHandle& app, std::string_view id, std::string_view name) {
  auto trimmed = validated_snapshot_name(name);
  if (!trimmed) return fail(std::move(trimmed.error()));
  auto dir = history_dir(app, id);
  if (!dir) return dir;
  return *dir / (std::string(SNAPSHOT_PREFIX) + *trimmed + ".json");
}

Result<fs::path> trash_root(const fw::AppHandle& app) {
  auto root = boards_root(app);
  if (!root) return root;
  return *root / TRASH_DIR;
}

Result<fs::path> trashed_board_dir(const fw::AppHandle& app, std::string_view id) {
  if (!is_valid_board_id(id)) return fail("rejected board id: " + util::debug_quote(id));
  auto root = trash_root(app);
  if (!root) return root;
  return *root / id;
}

// ---- Files -------------------------------------------------------------------

fs::path temp_sibling(const fs::path& target) { return util::stem_partial_path(target); }

namespace {

// The shared writer names its steps "write", "sync" and "rename"; board files
// report the first two as "write temp".
std::string board_write_error(std::string e) {
  if (e.starts_with("rename: ")) return e;
  auto colon = e.find(": ");
  return "write temp: " + (colon == std::string::npos ? e : e.substr(colon + 2));
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  auto r = util::atomic_write(target, bytes, temp_sibling(target));
  if (r) return {};
  return fail(board_write_error(std::move(r.error())));
}

Result<util::StagedFile> stage(const fs::path& target, std::string_view bytes) {
  auto staged = util::StagedFile::stage(target, temp_sibling(target), bytes);
  if (!staged) return fail(board_write_error(std::move(staged.error())));
  return staged;
}

Result<void> sync_staged(util::StagedFile& staged) {
  if (staged.synced()) return {};
  auto r = staged.sync();
  if (!r) return fail(board_write_error(std::move(r.error())));
  return {};
}

Result<void> commit_staged(util::StagedFile& staged) {
  if (auto r = sync_staged(staged); !r) return r;
  auto r = staged.commit();
  if (!r) return fail(board_write_error(std::move(r.error())));
  return {};
}

PreviousScene::PreviousScene(PreviousScene&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      text_(std::move(other.text_)),
      read_failed_(other.read_failed_) {}

PreviousScene& PreviousScene::operator=(PreviousScene&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    text_ = std::move(other.text_);
    read_failed_ = other.read_failed_;
  }
  return *this;
}

PreviousScene::~PreviousScene() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PreviousScene> PreviousScene::open(const fs::path& path) {
  auto opened = util::open_regular(path, O_RDONLY);
  if (!opened) return std::nullopt;
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return std::nullopt;
  return PreviousScene(path, opened->release(), static_cast<std::uint64_t>(st.st_size));
}

const std::string* PreviousScene::text() {
  if (text_) return &*text_;
  if (read_failed_ || fd_ < 0) return nullptr;
  std::string out;
  // Spare room past the end lets a scene be parsed where it lies.
  out.reserve(size_ + scene::padding());
  char buf[65536];
  for (off_t at = 0; static_cast<std::uint64_t>(at) < size_;) {
    ssize_t n = ::pread(fd_, buf, std::min<std::uint64_t>(sizeof buf, size_ - static_cast<std::uint64_t>(at)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_failed_ = true;
      return nullptr;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  text_ = std::move(out);
  return &*text_;
}

bool PreviousScene::holds(std::string_view bytes) {
  if (text_) return *text_ == bytes;
  if (read_failed_ || fd_ < 0) return false;
  char buf[65536];
  for (std::size_t at = 0;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

Result<std::string> read_file(const fs::path& path, util::TextRoom* room) {
  // Only a regular file: a FIFO or a device in a board's place is refused
  // at once instead of blocking the open.
  auto opened = util::open_regular(path, O_RDONLY);
  if (!opened) return fail(util::open_error_text(opened.error()));
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  // Read straight into the text, with spare room past the end so that a
  // scene can be parsed where it lies.
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string out = room && expected >= util::TextRoom::MIN_BYTES ? room->take(expected + scene::padding()) : std::string();
  out.reserve(expected + scene::padding());
  while (out.size() < expected) {
    const std::size_t before = out.size();
    ssize_t n = 0;
    int e = 0;
    out.resize_and_overwrite(expected, [&](char* p, std::size_t) {
      do n = ::read(fd, p + before, expected - before);
      while (n < 0 && errno == EINTR);
      e = errno;
      return before + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n < 0) return fail(os_error(e));
    if (n == 0) break;  // shorter than it was
  }
  // No further than the size it had when opened: what it grows by meanwhile
  // is not read (a file that never stops growing cannot hold the read).
  return out;
}

Result<void> write_meta(const fw::AppHandle& app, std::string_view id, const BoardMeta& meta) {
  std::string text = meta.to_pretty();
  auto dir = board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  return write_atomic(*dir / META_FILE, text);
}

Result<BoardMeta> decode_meta(std::string_view text) { return util::read_record<BoardMeta>(text); }

Result<BoardMeta> read_meta(const fw::AppHandle& app, std::string_view id) {
  auto dir = board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  auto text = read_file(*dir / META_FILE);
  if (!text) return fail("read meta: " + text.error());
  if (!text::valid_utf8(*text)) return fail("read meta: stream did not contain valid UTF-8");
  auto meta = decode_meta(*text);
  if (!meta) return fail("decode meta: " + meta.error());
  return meta;
}

// ---- History -----------------------------------------------------------------

std::uint64_t checkpoint_number(std::string_view stem) {
  if (!stem.starts_with('v')) return 0;
  auto n = util::parse_u64(stem.substr(1));
  return n ? *n : 0;
}

bool is_numbered_checkpoint(std::string_view stem) {
  if (stem.size() < 2 || stem[0] != 'v') return false;
  return std::all_of(stem.begin() + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::vector<std::string>> history_stems(const fw::AppHandle& app, std::string_view id) {
  auto dir = history_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return std::vector<std::string>{};
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail("read_dir history: " + ec.message());
  std::vector<std::string> stems;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    std::string name = name_text(it->path());
    if (name == INDEX_FILE || !name.ends_with(".json")) continue;
    std::string stem = name.substr(0, name.size() - 5);
    if (stem.find(".partial") != std::string::npos) continue;
    stems.push_back(std::move(stem));
  }
  if (ec) return fail("next_entry: " + ec.message());
  return stems;
}

std::vector<std::string> sort_checkpoints(std::vector<std::string> stems) {
  std::erase_if(stems, [](const std::string& s) { return s.starts_with(SNAPSHOT_PREFIX); });
  std::stable_sort(stems.begin(), stems.end(),
                   [](const std::string& a, const std::string& b) { return checkpoint_number(a) < checkpoint_number(b); });
  return stems;
}

Result<std::vector<std::string>> list_checkpoints(const fw::AppHandle& app, std::string_view id) {
  auto stems = history_stems(app, id);
  if (!stems) return stems;
  return sort_checkpoints(std::move(*stems));
}

Result<std::vector<std::string>> list_snapshots(const fw::AppHandle& app, std::string_view id) {
  auto stems = history_stems(app, id);
  if (!stems) return stems;
  std::vector<std::string> names;
  for (auto& s : *stems)
    if (s.starts_with(SNAPSHOT_PREFIX)) names.push_back(s.substr(SNAPSHOT_PREFIX.size()));
  std::sort(names.begin(), names.end());
  return names;
}

HistoryIndex read_index(const fw::AppHandle& app, std::string_view id) {
  auto path = index_path(app, id);
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  auto index = HistoryIndex::parse(*text);
  return index ? std::move(*index) : HistoryIndex{};
}

Result<void> write_index(const fw::AppHandle& app, std::string_view id, const HistoryIndex& index) {
  auto path = index_path(app, id);
  if (!path) return fail(std::move(path.error()));
  return write_atomic(*path, index.to_compact());
}

std::vector<std::string> evictable(const std::vector<std::string>& checkpoints,
                                   const std::vector<std::uint64_t>& sizes,
                                   const std::vector<std::string>& protect) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < checkpoints.size(); ++i) {
    std::uint64_t s = i < sizes.size() ? sizes[i] : 0;
    total = (kMax - total < s) ? kMax : total + s;
  }
  std::size_t count = checkpoints.size();
  std::vector<std::string> out;
  if (count <= KEEP_AT_LEAST) return out;
  auto within = [&] { return count <= MAX_CHECKPOINTS && total <= MAX_HISTORY_BYTES; };
  for (std::size_t i = 0; i < checkpoints.size() && !within(); ++i) {
    if (std::find(protect.begin(), protect.end(), checkpoints[i]) != protect.end()) continue;
    out.push_back(checkpoints[i]);
    std::uint64_t s = i < sizes.size() ? sizes[i] : 0;
    total = total > s ? total - s : 0;
    --count;
    if (count <= KEEP_AT_LEAST) break;
  }
  return out;
}

std::vector<std::string> evict_from_index(const std::vector<std::string>& checkpoints, HistoryIndex& index) {
  // Only files the saves made are candidates: a stray file is never removed.
  std::vector<std::string> numbered;
  for (const auto& s : checkpoints)
    if (is_numbered_checkpoint(s)) numbered.push_back(s);
  std::vector<std::uint64_t> sizes;
  sizes.reserve(numbered.size());
  for (const auto& s : numbered) {
    auto it = index.entries.find(s);
    sizes.push_back(it == index.entries.end() ? 0 : it->second.bytes);
  }
  std::vector<std::string> protect;
  for (auto it = numbered.rbegin(); it != numbered.rend() && protect.size() < PROTECTED_BOUNDARIES; ++it) {
    auto n = index.entries.find(*it);
    if (n != index.entries.end() && n->second.boundary) protect.push_back(*it);
  }
  auto out = evictable(numbered, sizes, protect);
  for (const auto& stem : out) index.entries.erase(stem);
  return out;
}

namespace {

void remove_checkpoints(const fs::path& history, const std::vector<std::string>& stems) {
  for (const auto& stem : stems) {
    std::error_code ec;
    fs::remove(history / (stem + ".json"), ec);  // a failure is left alone
  }
}

}  // namespace

Result<void> rotate(const fw::AppHandle& app, std::string_view id, const std::vector<std::string>& checkpoints,
                    HistoryIndex& index) {
  auto dir = history_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  remove_checkpoints(*dir, evict_from_index(checkpoints, index));
  return {};
}

namespace {

// Puts the previous scene in place as `file` (which does not exist yet): the
// file itself under a second name when it has no other, else a copy. Either
// way its bytes are on disk before the name appears.
Result<void> keep_previous(PreviousScene& prev, bool flushed, const fs::path& file) {
  struct stat named {};
  struct stat open {};
  const bool alone = ::lstat(prev.path().c_str(), &named) == 0 && ::fstat(prev.fd(), &open) == 0 &&
                     S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino &&
                     open.st_nlink == 1;
  if (alone && (flushed || ::fsync(prev.fd()) == 0)) {
    // The open file, not whatever the path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(prev.fd());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno == EEXIST) return fail("write temp: " + os_error(EEXIST));
  }
  const std::string* text = prev.text();
  if (!text) return fail("read scene: " + os_error(EIO));
  auto staged = stage(file, *text);
  if (!staged) return fail(std::move(staged.error()));
  return commit_staged(*staged);
}

}  // namespace

Result<PendingCheckpoint> prepare_checkpoint(const fw::AppHandle& app, std::string_view id, const CheckpointInput& in) {
  PendingCheckpoint pending;
  auto board = board_dir(app, id);
  if (!board) return fail(std::move(board.error()));
  if (!in.previous) return fail("no previous scene");
  const fs::path hist = *board / HISTORY_DIR;
  // Not recursive: a board folder removed meanwhile is not brought back.
  std::error_code ec;
  fs::create_directory(hist, ec);
  if (ec) return fail("mkdir history: " + ec.message());

  HistoryIndex index = read_index(app, id);
  auto stems = list_checkpoints(app, id);
  if (!stems) return fail(std::move(stems.error()));

  const HistoryNote* last = nullptr;
  if (!stems->empty()) {
    auto it = index.entries.find(stems->back());
    if (it != index.entries.end()) last = &it->second;
  }
  if (in.previous_origin == in.new_origin && last && last->origin == in.previous_origin) {
    const std::uint64_t window = in.previous_origin == SaveOrigin::Agent ? AGENT_WINDOW_SECS : LOCAL_WINDOW_SECS;
    const std::uint64_t age = last->at > in.now ? 0 : in.now - last->at;
    const bool emptied = in.previous_live > 0 && in.new_element_count == 0;
    if (age < window && !emptied) return pending;
  }

  const std::string stem = "v" + std::to_string(in.previous_version);
  const fs::path file = hist / (stem + ".json");
  if (fs::exists(file, ec)) {
    // A file under this number already holds the scene of that version
    // (an earlier save wrote it and then failed to raise the version): it
    // is the true record and stays.
    auto existing = read_file(file);
    const std::string* previous = in.previous->text();
    if (!existing || !previous || *existing != *previous) return pending;
  } else if (auto kept = keep_previous(*in.previous, in.previous_flushed, file); !kept) {
    return fail(std::move(kept.error()));
  }

  HistoryNote note;
  note.at = in.now;
  note.element_count = in.previous_live;
  note.origin = in.previous_origin;
  note.boundary = in.previous_origin == SaveOrigin::Local && in.new_origin == SaveOrigin::Agent;
  note.bytes = in.previous->size();
  index.entries[stem] = note;
  if (std::find(stems->begin(), stems->end(), stem) == stems->end()) stems->push_back(stem);
  pending.taken_ = true;
  pending.history_ = hist;
  pending.evicted_ = evict_from_index(*stems, index);
  auto path = index_path(app, id);
  Result<util::StagedFile> staged = path ? stage(*path, index.to_compact()) : fail(path.error());
  if (!staged) {
    // The checkpoint stays, on disk before the save goes on.
    util::sync_folder(hist);
    return fail(std::move(staged.error()));
  }
  pending.index_.emplace(std::move(*staged));
  return pending;
}

void PendingCheckpoint::start_flush() {
  if (index_) index_->start_sync();
}

Result<void> finish_checkpoint(PendingCheckpoint& pending) {
  if (!pending.taken_ || !pending.index_) return {};
  Result<void> done = sync_staged(*pending.index_);
  if (done) {
    remove_checkpoints(pending.history_, pending.evicted_);
    done = commit_staged(*pending.index_);
  }
  // The checkpoint's name, the removals and the index, flushed together;
  // also when the index failed, so the checkpoint is on disk before the
  // scene it holds is replaced.
  util::sync_folder(pending.history_);
  return done;
}

Result<bool> checkpoint(const fw::AppHandle& app, std::string_view id, const CheckpointInput& in) {
  auto pending = prepare_checkpoint(app, id, in);
  if (!pending) return fail(std::move(pending.error()));
  if (auto r = finish_checkpoint(*pending); !r) return fail(std::move(r.error()));
  return pending->taken();
}

FileFacts file_facts(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileFacts f;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return f;
}

Result<std::vector<HistoryEntry>> list_history(const fw::AppHandle& app, std::string_view id) {
  auto board = board_dir(app, id);
  if (!board) return fail(std::move(board.error()));
  const fs::path hist = *board / HISTORY_DIR;
  HistoryIndex index = read_index(app, id);
  auto checkpoints = list_checkpoints(app, id);
  if (!checkpoints) return fail(std::move(checkpoints.error()));

  std::vector<HistoryEntry> entries;
  auto fill = [&](HistoryEntry& e, const std::string& stem) {
    FileFacts facts = file_facts(hist / (stem + ".json"));
    e.bytes = facts.size;
    auto it = index.entries.find(stem);
    if (it != index.entries.end()) {
      e.saved_at = it->second.at;
      e.element_count = it->second.element_count;
      e.origin = it->second.origin;
      e.boundary = e.kind == HistoryKind::Auto && it->second.boundary;
    } else {
      e.saved_at = facts.modified;
    }
  };
  for (const auto& stem : *checkpoints) {
    HistoryEntry e;
    e.name = stem;
    e.kind = HistoryKind::Auto;
    e.version = checkpoint_number(stem);
    fill(e, stem);
    entries.push_back(std::move(e));
  }
  auto names = list_snapshots(app, id);
  if (!names) return fail(std::move(names.error()));
  for (const auto& name : *names) {
    HistoryEntry e;
    e.name = name;
    e.kind = HistoryKind::Named;
    fill(e, std::string(SNAPSHOT_PREFIX) + name);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.saved_at > b.saved_at; });
  return entries;
}

Result<std::string> read_history_scene(const fw::AppHandle& app, std::string_view id, std::string_view name,
                                       HistoryKind kind) {
  auto path = kind == HistoryKind::Named ? snapshot_path(app, id, name) : checkpoint_path(app, id, name);
  if (!path) return fail(std::move(path.error()));
  auto text = read_file(*path);
  if (!text) return fail("read history scene: " + text.error());
  if (!text::valid_utf8(*text)) return fail("read history scene: stream did not contain valid UTF-8");
  return text;
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto root = boards_root(app);
  if (!root) return {};
  // boards/<id>/history and boards/.trash/<id>/history are the deepest.
  std::vector<util::PartialSet> sets{{*root, {"*.json", "*.png"}, 3}};
  sets.push_back({root->parent_path() / EXPORTS_DIR, {"*"}});
  return sets;
}

}  // namespace korvale::board::storage
