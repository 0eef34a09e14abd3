// The program's dispatcher over its real command bodies, with a temporary
// HOME, a record of every emitted event and helpers to plant and read the
// prompt store on disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/harness.hpp"
#include "framework/events.hpp"
#include "modules/library/prompts/storage.hpp"

namespace korvale::testsupport {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets a path's own modification time (seconds since the epoch).
inline void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// Every entry below `root` as {relative path: content}; folders as "<dir>/".
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory() && !it->is_symlink())
      out[rel + "/"] = "";
    else
      out[rel] = slurp(it->path());
  }
  return out;
}

class PromptsApp {
 public:
  PromptsApp() : dispatch_(korvale_lib::commands::BodyTable::defaults()) {
    app().events().add_sink([this](const fw::EmittedEvent& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
  }

  const fw::AppHandle& app() const { return dispatch_.app(); }

  // The reply as {"ok": …} or {"error": "…"}.
  Json call(std::string command, Json args = Json::object()) {
    return picture(dispatch_.call(std::move(command), std::move(args)));
  }
  // The reply's value; fails the test on an error reply.
  Json ok(std::string command, Json args = Json::object()) {
    Json r = call(command, std::move(args));
    EXPECT_TRUE(r.contains("ok")) << command << ": " << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
  }

  fs::path root() const { return *prompts::storage::content_root(app()); }
  fs::path data() const { return *prompts::storage::app_data(app()); }
  fs::path prompt(std::string_view id) const { return root() / "prompts" / std::string(id); }
  fs::path pointer() const { return data() / "last-active-prompt.json"; }

  // A prompt folder with a body (and optionally files inside it).
  void plant(std::string_view id, std::string_view body, const std::map<std::string, std::string>& files = {}) {
    fs::create_directories(prompt(id) / "screenshots");
    spit(prompt(id) / "prompt.md", body);
    for (const auto& [rel, content] : files) spit(prompt(id) / rel, content);
  }

  // The content root and the pointer, as one comparable picture.
  std::map<std::string, std::string> disk() const {
    auto t = tree_of(root());
    std::error_code ec;
    t["<pointer>"] = fs::exists(pointer(), ec) ? slurp(pointer()) : "<none>";
    return t;
  }

  // "name payload" for each event of the prompt and tasks families, in order.
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.name.starts_with("prompt://") || e.name.starts_with("tasks://") || e.name.starts_with("draft://"))
        out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  DispatchApp dispatch_;
  std::mutex mu_;
  std::vector<fw::EmittedEvent> events_;
};

}  // namespace korvale::testsupport
