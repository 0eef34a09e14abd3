// The key-value store plugin: named JSON files in the app-data folder
// ("window-state.json" holds window frames and the dictation card position).
//
// A store is one JSON object of keys to JSON values, kept in memory and
// written to "<app-data>/<name>" atomically (sibling ".partial", fsync,
// rename). Values keep their JSON type: an integer stays an integer, 760.0
// stays a floating-point number.
//
// Saving: every change (set, remove, clear) schedules a save for 100 ms after
// the last change, so a burst of changes gives one write. `save()` writes at
// once. The plugin saves every store with unsaved changes when an exit is
// requested, when the application exits and when the plugin is dropped.
//
// A corrupt file (not JSON, not an object, nested too deeply or too large) is
// never overwritten silently: the first `open` of it in this process fails
// with "store {name}: corrupt file: {detail}" and leaves the file in place, so
// the caller falls back to its defaults. Later opens answer an empty store;
// before that store's first write, the corrupt file is moved aside to
// "<name>.corrupt" (or "<name>.corrupt.1", ... when that exists), so it stays
// available for inspection.
//
// Thread-safe. A `Store` must not outlive the application that opened it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/atomic_file.hpp"

namespace korvale::fw::plugins {

class Store : public std::enable_shared_from_this<Store> {
 public:
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

  std::optional<Json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // Keys in insertion order.
  std::vector<std::string> keys() const;
  // The whole store as a JSON object.
  Json entries() const;
  size_t length() const;

  void set(std::string key, Json value);
  // True when the key existed.
  bool remove(std::string_view key);
  void clear();

  // Writes the store now when it has unsaved changes, cancelling the pending
  // automatic save. Errors: "mkdir: {}", "write: {}", "sync: {}", "rename: {}",
  // "move corrupt file aside: {}".
  Result<void> save();
  bool dirty() const;
  // Number of files written so far (diagnostics and tests).
  size_t writes() const;

  // Internal: built by StorePlugin::open.
  Store(std::string name, std::filesystem::path path, Runtime* runtime, std::chrono::milliseconds delay, Json data,
        std::optional<std::filesystem::path> corrupt_file);

 private:
  void changed_locked();
  void on_timer();

  const std::string name_;
  const std::filesystem::path path_;
  Runtime* const runtime_;
  const std::chrono::milliseconds delay_;

  mutable std::mutex mu_;  // guards the fields below
  Json data_;
  bool dirty_ = false;
  bool timer_pending_ = false;
  std::chrono::steady_clock::time_point last_change_{};
  std::optional<std::filesystem::path> corrupt_file_;  // to move aside before the first write
  size_t writes_ = 0;

  std::mutex write_mu_;  // orders writes: snapshot and write happen under it
};

class StorePlugin : public Plugin {
 public:
  explicit StorePlugin(std::chrono::milliseconds autosave_delay = std::chrono::milliseconds(100))
      : delay_(autosave_delay) {}
  // Saves what is still unsaved when the application is dropped.
  ~StorePlugin() override;
  std::string name() const override { return "store"; }
  void on_run_event(const AppHandle&, RunEvent&) override;

  // Opens the store file `file` (a plain file name) in the app-data folder,
  // or answers the store already open under that name. A missing file gives
  // an empty store. Errors: "store {file}: invalid id: ...", the app-data
  // folder's error, "store {file}: read ...", "store {file}: corrupt file: {}".
  Result<std::shared_ptr<Store>> open(const AppHandle& app, std::string_view file);

  // Saves every open store with unsaved changes; answers the first error.
  Result<void> flush_all();

 private:
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

// Convenience for callers: the app's store plugin's `open`.
// Error "store plugin is not registered" when the app has none.
Result<std::shared_ptr<Store>> open_store(const AppHandle& app, std::string_view file);

// The temporary siblings of the store files in the app-data folder (the
// program's stores are named "<name>.json").
std::vector<util::PartialSet> store_partial_sets(const AppHandle& app);

namespace store {
// "plugin:store|{cmd}": get, set, delete, has, keys, values, entries, length,
// clear, save; every command takes "path" (the store file name), get/set/
// delete/has take "key", set takes "value". The permission table refuses all
// of them to every window; native code uses StorePlugin directly.
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);
}  // namespace store

}  // namespace korvale::fw::plugins
