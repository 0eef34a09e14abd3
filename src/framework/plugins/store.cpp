#include "framework/plugins/store.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/core.h>

#include "framework/plugins/common.hpp"
#include "util/atomic_file.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace korvale::fw::plugins {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Store files hold a handful of small values; anything larger is not ours.
constexpr size_t kMaxStoreBytes = 8 * 1024 * 1024;

// A free sibling "<name>.corrupt", "<name>.corrupt.1", ... for a corrupt file.
Result<fs::path> corrupt_sibling(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    fs::path p = file;
    p += i == 0 ? std::string(".corrupt") : fmt::format(".corrupt.{}", i);
    std::error_code ec;
    if (!fs::exists(p, ec) && !ec) return p;
  }
  return fail("no free name beside " + file.string());
}
}  // namespace

// -- Store ---------------------------------------------------------------------

Store::Store(std::string name, fs::path path, Runtime* runtime, std::chrono::milliseconds delay, Json data,
             std::optional<fs::path> corrupt_file)
    : name_(std::move(name)),
      path_(std::move(path)),
      runtime_(runtime),
      delay_(delay),
      data_(std::move(data)),
      corrupt_file_(std::move(corrupt_file)) {}

std::optional<Json> Store::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

Json Store::entries() const {
  std::lock_guard lock(mu_);
  return data_;
}

size_t Store::length() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

void Store::set(std::string key, Json value) {
  std::lock_guard lock(mu_);
  data_[std::move(key)] = std::move(value);
  changed_locked();
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  changed_locked();
  return true;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  data_ = Json::object();
  changed_locked();
}

bool Store::dirty() const {
  std::lock_guard lock(mu_);
  return dirty_;
}

size_t Store::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void Store::changed_locked() {
  dirty_ = true;
  last_change_ = Clock::now();
  if (timer_pending_ || !runtime_) return;
  timer_pending_ = true;
  std::weak_ptr<Store> weak = weak_from_this();
  runtime_->run_after(delay_, [weak] {
    if (auto self = weak.lock()) self->on_timer();
  });
}

// One timer at a time: when it fires early relative to the latest change, it
// re-arms for the rest of the quiet period.
void Store::on_timer() {
  {
    std::lock_guard lock(mu_);
    if (!dirty_) {
      timer_pending_ = false;
      return;
    }
    auto quiet = Clock::now() - last_change_;
    if (quiet < delay_) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(delay_ - quiet) + std::chrono::milliseconds(1);
      std::weak_ptr<Store> weak = weak_from_this();
      runtime_->run_after(rest, [weak] {
        if (auto self = weak.lock()) self->on_timer();
      });
      return;
    }
    timer_pending_ = false;
  }
  if (auto r = save(); !r) util::logf("store", "save {}: {}", name_, r.error());
}

Result<void> Store::save() {
  std::lock_guard write_lock(write_mu_);
  std::string text;
  std::optional<fs::path> corrupt;
  {
    std::lock_guard lock(mu_);
    if (!dirty_) return {};
    text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
    corrupt = corrupt_file_;
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return fail("mkdir: " + ec.message());
  if (corrupt) {
    // Keep the corrupt file: move it aside rather than write over it.
    if (fs::exists(*corrupt, ec)) {
      auto aside = corrupt_sibling(*corrupt);
      if (!aside) return fail("move corrupt file aside: " + aside.error());
      fs::rename(*corrupt, *aside, ec);
      if (ec) return fail("move corrupt file aside: " + ec.message());
      util::logf("store", "{} was corrupt; kept as {}", name_, aside->filename().string());
    }
    std::lock_guard lock(mu_);
    corrupt_file_.reset();
  }
  // Mark clean before writing: a change made during the write dirties it again.
  {
    std::lock_guard lock(mu_);
    dirty_ = false;
  }
  if (auto r = util::atomic_write(path_, text); !r) {
    std::lock_guard lock(mu_);
    dirty_ = true;
    return r;
  }
  std::lock_guard lock(mu_);
  ++writes_;
  return {};
}

// -- StorePlugin -----------------------------------------------------------------

Result<std::shared_ptr<Store>> StorePlugin::open(const AppHandle& app, std::string_view file) {
  if (auto v = util::validate_id(file); !v) return fail(fmt::format("store {}: {}", file, v.error()));
  std::lock_guard lock(mu_);
  if (auto it = stores_.find(file); it != stores_.end()) return it->second;
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / fs::path(std::string(file));
  auto make = [&](Json data, std::optional<fs::path> corrupt) {
    auto s = std::make_shared<Store>(std::string(file), path, &app.runtime(), delay_, std::move(data),
                                     std::move(corrupt));
    stores_.emplace(std::string(file), s);
    return s;
  };

  std::string problem;
  std::optional<std::string> content;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > kMaxStoreBytes) {
    problem = fmt::format("larger than {} bytes", kMaxStoreBytes);
  } else {
    auto text = detail::read_small_file(path, kMaxStoreBytes);
    // Unreadable: report and cache nothing, so nothing is written over the
    // file and a later open tries again.
    if (!text) return fail(fmt::format("store {}: {}", file, text.error()));
    if (!*text) return make(Json::object(), std::nullopt);
    content = std::move(**text);
  }
  if (content) {
    auto parsed = detail::parse_json_limited(*content);
    if (!parsed)
      problem = parsed.error();
    else if (!parsed->is_object())
      problem = fmt::format("expected a JSON object, found {}", parsed->type_name());
    else
      return make(std::move(*parsed), std::nullopt);
  }
  // Corrupt: report it now; later opens get an empty store that moves the
  // file aside before its first write.
  make(Json::object(), path);
  util::logf("store", "{} is corrupt ({}); using defaults", file, problem);
  return fail(fmt::format("store {}: corrupt file: {}", file, problem));
}

StorePlugin::~StorePlugin() { (void)flush_all(); }

Result<void> StorePlugin::flush_all() {
  std::vector<std::shared_ptr<Store>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [_, s] : stores_) all.push_back(s);
  }
  Result<void> first;
  for (auto& s : all) {
    if (auto r = s->save(); !r) {
      util::logf("store", "save {}: {}", s->name(), r.error());
      if (first) first = fail(r.error());
    }
  }
  return first;
}

void StorePlugin::on_run_event(const AppHandle&, RunEvent& ev) {
  // Exit requests come first: the final shutdown may end the process without
  // an Exit event.
  if (ev.kind == RunEvent::ExitRequested || ev.kind == RunEvent::Exit) (void)flush_all();
}

Result<std::shared_ptr<Store>> open_store(const AppHandle& app, std::string_view file) {
  auto* p = app.plugin<StorePlugin>();
  if (!p) return fail("store plugin is not registered");
  return p->open(app, file);
}

// -- commands ----------------------------------------------------------------------

std::vector<util::PartialSet> store_partial_sets(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return {};
  return {{*dir, {"*.json"}}};
}

namespace store {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args) {
  static const std::set<std::string_view> known = {"get",    "set",     "delete", "has",   "keys",
                                                   "values", "entries", "length", "clear", "save"};
  if (!known.count(cmd)) return fail(detail::command_not_found(cmd));
  auto file = detail::string_arg(args, cmd, "path");
  if (!file) return fail(file.error());
  auto s = open_store(app, *file);
  if (!s) return fail(s.error());
  Store& st = **s;
  auto key = [&]() { return detail::string_arg(args, cmd, "key"); };
  if (cmd == "get") {
    auto k = key();
    if (!k) return fail(k.error());
    return st.get(*k).value_or(Json(nullptr));
  }
  if (cmd == "set") {
    auto k = key();
    if (!k) return fail(k.error());
    Json value = args.is_object() && args.contains("value") ? args["value"] : Json(nullptr);
    st.set(*k, std::move(value));
    return Json(nullptr);
  }
  if (cmd == "delete" || cmd == "has") {
    auto k = key();
    if (!k) return fail(k.error());
    return Json(cmd == "delete" ? st.remove(*k) : st.has(*k));
  }
  if (cmd == "keys") return Json(st.keys());
  if (cmd == "values") {
    Json all = st.entries();
    Json out = Json::array();
    for (auto& [_, v] : all.items()) out.push_back(v);
    return out;
  }
  if (cmd == "entries") {
    Json all = st.entries();
    Json out = Json::array();
    for (auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
    return out;
  }
  if (cmd == "length") return Json(st.length());
  if (cmd == "clear") {
    st.clear();
    return Json(nullptr);
  }
  // save
  if (auto r = st.save(); !r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace store

}  // namespace korvale::fw::plugins
