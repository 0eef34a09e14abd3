// "plugin:path|…": path helpers and the base folders pages name by number.
#include <cstdlib>
#include <filesystem>

#include <fmt/core.h>

#include "framework/builtin_args.hpp"
#include "framework/paths.hpp"
#include "util/ids.hpp"

namespace korvale::fw::builtin {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> home_child(const char* env, const char* fallback) {
  if (auto d = env_dir(env)) return *d;
  auto h = paths::home_dir();
  if (!h) return h;
  return *h / fallback;
}

// Base folders by the numbers pages use for them.
Result<fs::path> base_directory(const AppHandle& app, int64_t dir) {
  const std::string& id = app.config().identifier;
  switch (dir) {
    case 1: return home_child("XDG_MUSIC_DIR", "Music");
    case 2: case 16: {
      auto c = home_child("XDG_CACHE_HOME", ".cache");
      if (!c || dir == 2) return c;
      return *c / id;
    }
    case 3: case 13: {
      auto c = home_child("XDG_CONFIG_HOME", ".config");
      if (!c || dir == 3) return c;
      return *c / id;
    }
    case 4: case 5: return paths::data_dir();
    case 6: return paths::document_dir();
    case 7: return home_child("XDG_DOWNLOAD_DIR", "Downloads");
    case 8: return home_child("XDG_PICTURES_DIR", "Pictures");
    case 9: return home_child("XDG_PUBLICSHARE_DIR", "Public");
    case 10: return home_child("XDG_VIDEOS_DIR", "Videos");
    case 12: return fs::temp_directory_path();
    case 14: case 15: return app.app_data_dir();
    case 17: {
      auto d = app.app_data_dir();
      if (!d) return d;
      return *d / "logs";
    }
    case 18: return home_child("XDG_DESKTOP_DIR", "Desktop");
    case 19: {
      auto e = paths::executable_path();
      if (!e) return e;
      return e->parent_path();
    }
    case 21: return paths::home_dir();
    case 22: return paths::runtime_dir();
    case 23: return home_child("XDG_TEMPLATES_DIR", "Templates");
    default: return fail("unknown path");
  }
}

std::string normal(const fs::path& p) {
  auto n = p.lexically_normal().string();
  if (n.size() > 1 && n.back() == '/') n.pop_back();
  return n.empty() ? "." : n;
}

struct PathArgs {
  std::string path;
  std::optional<std::string> ext;
  static Result<PathArgs> read(ArgReader& r) {
    PathArgs a;
    r.required("path", a.path);
    r.optional("ext", a.ext);
    return a;
  }
};

struct PathListArgs {
  std::vector<std::string> paths;
  static Result<PathListArgs> read(ArgReader& r) {
    PathListArgs a;
    r.required("paths", a.paths);
    return a;
  }
};

struct DirectoryArgs {
  std::int64_t directory = 0;
  std::optional<std::string> path;  // below the base folder
  static Result<DirectoryArgs> read(ArgReader& r) {
    DirectoryArgs a;
    r.required("directory", a.directory);
    r.optional("path", a.path);
    return a;
  }
};

}  // namespace

void add_path(Bodies& m) {
  m["path|basename"] = with_args<PathArgs>([](const AppHandle&, const Invocation&, const PathArgs& a) -> Result<Json> {
    std::string name = fs::path(normal(a.path)).filename().string();
    if (name.empty() || name == "." || name == "..") return fail("Could not get file name");
    if (a.ext && name.size() > a.ext->size() && name.ends_with(*a.ext)) name.resize(name.size() - a.ext->size());
    return name;
  });
  m["path|dirname"] = with_args<PathArgs>([](const AppHandle&, const Invocation&, const PathArgs& a) -> Result<Json> {
    fs::path n(normal(a.path));
    if (!n.has_parent_path() || n == n.root_path()) return fail("Could not get parent directory");
    return n.parent_path().string();
  });
  m["path|extname"] = with_args<PathArgs>([](const AppHandle&, const Invocation&, const PathArgs& a) -> Result<Json> {
    auto ext = fs::path(a.path).extension().string();
    if (ext.size() < 2) return fail("Could not get extension");
    return ext.substr(1);
  });
  m["path|is_absolute"] = with_args<PathArgs>(
      [](const AppHandle&, const Invocation&, const PathArgs& a) -> Result<Json> { return fs::path(a.path).is_absolute(); });
  m["path|normalize"] = with_args<PathArgs>(
      [](const AppHandle&, const Invocation&, const PathArgs& a) -> Result<Json> { return normal(a.path); });
  m["path|join"] = with_args<PathListArgs>([](const AppHandle&, const Invocation&, const PathListArgs& a) -> Result<Json> {
    fs::path out;
    for (const auto& s : a.paths) out /= s;
    return normal(out);
  });
  m["path|resolve"] = with_args<PathListArgs>([](const AppHandle&, const Invocation&, const PathListArgs& a) -> Result<Json> {
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    if (ec) return fail(fmt::format("resolve: {}", ec.message()));
    for (const auto& s : a.paths) out /= s;
    return normal(out);
  });
  m["path|resolve_directory"] =
      with_args<DirectoryArgs>([](const AppHandle& app, const Invocation&, const DirectoryArgs& a) -> Result<Json> {
        auto base = base_directory(app, a.directory);
        if (!base) return fail(base.error());
        if (!a.path || a.path->empty()) return base->string();
        // A page may name a place below the base folder, never outside it.
        auto joined = util::join_inside(*base, *a.path);
        if (!joined) return fail(joined.error());
        return normal(*joined);
      });
}

}  // namespace korvale::fw::builtin
