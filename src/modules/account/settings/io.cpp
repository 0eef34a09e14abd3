#include "modules/account/settings/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "platform/shortcut_text.hpp"
#include "util/atomic_file.hpp"
#include "util/json_read.hpp"
#include "util/regular_file.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvale::settings::io {

namespace fs = std::filesystem;
using types::AppMode;
using types::HotkeyConfig;

namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kChangedEvent = "settings://changed";
constexpr std::string_view kClosed = "settings: the application is exiting";

// The one writer of an app's settings file: every change runs under `mu`, in
// order, from the read to the last cell it sets.
struct WriterState {
  std::mutex mu;
  bool closed = false;  // the app is exiting: no further writes
  std::uint64_t written = 0;  // writes so far, each numbered under `mu`

  // The effects of write n (event, cells, board push) run after those of
  // write n-1, outside `mu`.
  std::mutex published_mu;
  std::condition_variable published_cv;
  std::uint64_t published = 0;
};

// Runs the effects of write `n` once those of every earlier write have run.
template <class F>
void publish_in_order(WriterState& writer, std::uint64_t n, F&& effects) {
  {
    std::unique_lock lock(writer.published_mu);
    writer.published_cv.wait(lock, [&] { return writer.published == n - 1; });
  }
  struct Done {
    WriterState& w;
    std::uint64_t n;
    ~Done() {
      {
        std::lock_guard lock(w.published_mu);
        w.published = n;
      }
      w.published_cv.notify_all();
    }
  } done{writer, n};
  effects();
}

// Reads a whole file; the error is the system's reason.
Result<std::string> read_text(const fs::path& path) {
  // Never blocks: anything but a regular file is refused at once.
  auto text = util::read_regular(path);
  if (!text) return fail(util::open_error_text(text.error()));
  return std::move(*text);
}

// What a load found on disk, for the save's bookkeeping.
struct Loaded {
  Result<KorvaleSettings> doc;
  // The file exists but could not be read or is not a readable document.
  bool damaged = false;
};

Loaded load_with_status(const fw::AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {fail(path.error()), false};

  KorvaleSettings doc;
  bool fresh = false;
  bool damaged = false;
  bool has_mode = false;
  std::error_code ec;
  fs::file_status st = fs::status(*path, ec);
  if (ec || !fs::exists(st)) {
    fresh = true;
  } else {
    auto text = read_text(*path);
    if (!text) return {fail("read settings: " + text.error()), true};
    if (!util::valid_utf8(*text)) {
      damaged = true;  // like any other text that is no document
    } else {
      auto generic = util::parse_json_text(*text);
      has_mode = generic && generic->is_object() && generic->contains("mode");
      if (auto read = types::read_settings_text(*text)) {
        doc = std::move(*read);
      } else {
        damaged = true;  // the defaults stand in; the save keeps a copy of the file
      }
    }
  }

  // Files from before the mode switch existed used the cloud engines.
  if (!fresh && !has_mode && doc.llm.provider != "local") doc.mode = AppMode::Cloud;

  normalise_dictation_keys(doc.hotkeys);

  // Direct provider access was replaced by the Korvale cloud.
  static constexpr std::array<std::string_view, 5> legacy{"openrouter", "anthropic", "openai", "gemini", "custom"};
  bool is_legacy = false;
  for (auto p : legacy) is_legacy = is_legacy || doc.llm.provider == p;
  if (is_legacy || fresh) {
    doc.llm.provider = "korvale-cloud";
    doc.llm.base_url.clear();
    doc.llm.model.clear();
  }

  // The old five-minute idle default unloaded models too eagerly.
  if (doc.model_idle_unload_minutes == 5) doc.model_idle_unload_minutes = 20;

  return {std::move(doc), damaged};
}

// Keeps the current file's bytes under a sibling name before a save replaces
// it. A hard link needs no read access and copies nothing; a copy is the
// fallback where links are not possible.
void keep_damaged_copy(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  fs::path keep = path;
  keep += fmt::format(".bak-{}", ms);
  if (::link(path.c_str(), keep.c_str()) != 0) {
    fs::copy_file(path, keep, fs::copy_options::none, ec);
    if (ec) {
      util::logf("settings", "could not keep a copy of the unreadable settings file: {}", ec.message());
      return;
    }
  }
  // The kept copy is the user's settings too: owner only, whatever the old mode.
  ::chmod(keep.c_str(), 0600);
  util::logf("settings", "kept the unreadable settings file as {}", keep.filename().string());
}

}  // namespace

Result<fs::path> settings_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / kFileName;
}

Result<KorvaleSettings> settings_load(const fw::AppHandle& app) { return std::move(load_with_status(app).doc); }

void normalise_dictation_keys(HotkeyConfig& hotkeys) {
  if (!platform::hotkeys::modifier_key(hotkeys.dictate) && !platform::hotkeys::parse_shortcut(hotkeys.dictate))
    hotkeys.dictate = types::default_dictate();
  if (!hotkeys.dictate_hands_free.empty() && !platform::hotkeys::modifier_key(hotkeys.dictate_hands_free))
    hotkeys.dictate_hands_free = types::default_dictate_hands_free();
  if (hotkeys.dictate_hands_free == hotkeys.dictate) hotkeys.dictate_hands_free.clear();
}

Result<void> atomic_write_json(const fs::path& target, std::string_view bytes) {
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("mkdir: " + ec.message());
  }
  auto written = util::atomic_write(target, bytes, util::unique_partial_path(target));
  if (!written) {
    // The shared writer also flushes to disk; a failed flush is a failed write.
    const std::string& e = written.error();
    if (e.starts_with("sync: ")) return fail("write: " + e.substr(6));
    return fail(e);
  }
  return {};
}

namespace {
struct PushCount {
  std::atomic<std::uint64_t> started{0};
  std::atomic<BoardPushAll> push{nullptr};
};

struct SavedHooks {
  std::mutex mu;
  std::vector<Saved> fns;
};

// The registered functions, copied so none runs under the list's lock.
std::vector<Saved> saved_hooks(const fw::AppHandle& app) {
  auto& hooks = app.state_or_default<SavedHooks>();
  std::lock_guard lock(hooks.mu);
  return hooks.fns;
}
}  // namespace

std::atomic<std::uint64_t>& board_push_all_started(const fw::AppHandle& app) {
  return app.state_or_default<PushCount>().started;
}

void set_board_push_all(const fw::AppHandle& app, BoardPushAll push) {
  app.state_or_default<PushCount>().push.store(push);
}

BoardPushAll board_push_all(const fw::AppHandle& app) { return app.state_or_default<PushCount>().push.load(); }

void on_saved(const fw::AppHandle& app, Saved fn) {
  if (!fn) return;
  auto& hooks = app.state_or_default<SavedHooks>();
  std::lock_guard lock(hooks.mu);
  hooks.fns.push_back(std::move(fn));
}

Result<KorvaleSettings> update(const fw::AppHandle& app, const Change& change) {
  // A change (or what a write sets off on this thread) that saves again would
  // wait for itself.
  thread_local bool in_update = false;
  if (in_update) return fail("settings: a settings change cannot save settings");
  auto& writer = app.state_or_default<WriterState>();
  in_update = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{in_update};
  std::unique_lock lock(writer.mu);
  if (writer.closed) return fail(std::string(kClosed));

  Loaded previous = load_with_status(app);
  const bool was_syncing = previous.doc && previous.doc->board_cloud_sync;
  const bool damaged = previous.damaged;

  auto next = change(std::move(previous.doc));
  if (!next) return fail(std::move(next.error()));
  auto path = settings_path(app);
  if (!path) return fail(path.error());
  const KorvaleSettings& doc = *next;

  // An infinity or NaN would be written as null, and every later load would
  // then fall back to the defaults.
  if (std::string bad = types::check_finite(doc); !bad.empty()) return fail("serialize: " + bad);
  std::string bytes = types::write_pretty(doc);

  if (damaged) keep_damaged_copy(*path);
  if (auto written = atomic_write_json(*path, bytes); !written) return fail(std::move(written.error()));
  const std::uint64_t n = ++writer.written;
  lock.unlock();

  // The event and the cells follow the file's order.
  publish_in_order(writer, n, [&] {
    app.emit(kChangedEvent, types::to_json(doc));
    for (const auto& fn : saved_hooks(app)) fn(app, doc);
    if (doc.board_cloud_sync && !was_syncing) {
      board_push_all_started(app).fetch_add(1, std::memory_order_relaxed);
      if (auto push_all = board_push_all(app)) push_all(app);
    }
  });
  return std::move(*next);
}

Result<void> settings_save(const fw::AppHandle& app, const KorvaleSettings& doc) {
  auto r = update(app, [&](Result<KorvaleSettings>) -> Result<KorvaleSettings> { return doc; });
  if (!r) return fail(std::move(r.error()));
  return {};
}

void close_writer(const fw::AppHandle& app) {
  auto& writer = app.state_or_default<WriterState>();
  std::uint64_t written = 0;
  {
    std::lock_guard lock(writer.mu);  // waits for a write in flight
    writer.closed = true;
    written = writer.written;
  }
  // And for its effects.
  std::unique_lock lock(writer.published_mu);
  writer.published_cv.wait(lock, [&] { return writer.published >= written; });
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {};
  return {{path->parent_path(), {std::string(kFileName)}}};
}

size_t remove_leftover_partials(const fw::AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return 0;
  auto& writer = app.state_or_default<WriterState>();
  std::lock_guard lock(writer.mu);  // no write of this app is in flight
  size_t removed = 0;
  for (const auto& set : partial_sets(app)) removed += util::sweep_partials(set);
  if (removed > 0) util::logf("settings", "removed {} unfinished settings file(s) from an earlier run", removed);
  return removed;
}

bool is_onboarded(const fw::AppHandle& app) {
  auto doc = settings_load(app);
  return doc ? doc->onboarded : true;
}

}  // namespace korvale::settings::io
