#include "framework/builtin_commands.hpp"

#include "framework/plugins/plugins.hpp"

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/core.h>

#include "framework/paths.hpp"
#include "util/ids.hpp"

namespace korvale::fw::builtin {

namespace fs = std::filesystem;

namespace {

using Body = std::function<Result<Json>(const AppHandle&, const Invocation&)>;

// Permitted commands that nothing on this platform carries out.
const std::set<std::string, std::less<>>& unsupported() {
  static const std::set<std::string, std::less<>> s = {
      "menu", "image", "tray", "resources", "webview",
      // mobile and macOS-scene queries, and maximising (no maximised state here)
      "window|activity_name", "window|scene_identifier", "window|internal_toggle_maximize",
  };
  return s;
}

// -- arguments ----------------------------------------------------------------

Result<std::string> str_arg(const Invocation& inv, const char* key) {
  const Json& a = inv.args();
  if (!a.is_object() || !a.contains(key)) return fail(fmt::format("missing required key {}", key));
  if (!a[key].is_string()) return fail(fmt::format("invalid type for key {}: expected a string", key));
  return a[key].get<std::string>();
}

std::optional<std::string> opt_str_arg(const Invocation& inv, const char* key) {
  const Json& a = inv.args();
  if (a.is_object() && a.contains(key) && a[key].is_string()) return a[key].get<std::string>();
  return std::nullopt;
}

Result<std::vector<std::string>> str_list_arg(const Invocation& inv, const char* key) {
  const Json& a = inv.args();
  if (!a.is_object() || !a.contains(key)) return fail(fmt::format("missing required key {}", key));
  if (!a[key].is_array()) return fail(fmt::format("invalid type for key {}: expected an array", key));
  std::vector<std::string> out;
  for (const auto& v : a[key]) {
    if (!v.is_string()) return fail(fmt::format("invalid type for key {}: expected strings", key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// -- app ------------------------------------------------------------------------

void add_app(std::map<std::string, Body, std::less<>>& m) {
  m["app|name"] = [](const AppHandle& app, const Invocation&) -> Result<Json> { return app.config().product_name; };
  m["app|version"] = [](const AppHandle& app, const Invocation&) -> Result<Json> { return app.config().version; };
  m["app|identifier"] = [](const AppHandle& app, const Invocation&) -> Result<Json> {
    return app.config().identifier;
  };
  m["app|framework_version"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return KORVALE_VERSION; };
  // Not installed from a package bundle.
  m["app|bundle_type"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
  m["app|supports_multiple_windows"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return true; };
  // Application-level listeners (mobile back button and the like) have nothing to report here.
  m["app|register_listener"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
  m["app|remove_listener"] = [](const AppHandle&, const Invocation&) -> Result<Json> { return nullptr; };
}

// -- path -------------------------------------------------------------------------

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

void add_path(std::map<std::string, Body, std::less<>>& m) {
  m["path|basename"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto p = str_arg(inv, "path");
    if (!p) return fail(p.error());
    std::string name = fs::path(normal(*p)).filename().string();
    if (name.empty() || name == "." || name == "..") return fail("Could not get file name");
    if (auto ext = opt_str_arg(inv, "ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    return name;
  };
  m["path|dirname"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto p = str_arg(inv, "path");
    if (!p) return fail(p.error());
    fs::path n(normal(*p));
    if (!n.has_parent_path() || n == n.root_path()) return fail("Could not get parent directory");
    return n.parent_path().string();
  };
  m["path|extname"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto p = str_arg(inv, "path");
    if (!p) return fail(p.error());
    auto ext = fs::path(*p).extension().string();
    if (ext.size() < 2) return fail("Could not get extension");
    return ext.substr(1);
  };
  m["path|is_absolute"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto p = str_arg(inv, "path");
    if (!p) return fail(p.error());
    return fs::path(*p).is_absolute();
  };
  m["path|normalize"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto p = str_arg(inv, "path");
    if (!p) return fail(p.error());
    return normal(*p);
  };
  m["path|join"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto parts = str_list_arg(inv, "paths");
    if (!parts) return fail(parts.error());
    fs::path out;
    for (const auto& s : *parts) out /= s;
    return normal(out);
  };
  m["path|resolve"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto parts = str_list_arg(inv, "paths");
    if (!parts) return fail(parts.error());
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    if (ec) return fail(fmt::format("resolve: {}", ec.message()));
    for (const auto& s : *parts) out /= s;
    return normal(out);
  };
  m["path|resolve_directory"] = [](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    const Json& a = inv.args();
    if (!a.is_object() || !a.contains("directory") || !a["directory"].is_number_integer())
      return fail("missing required key directory");
    auto base = base_directory(app, a["directory"].get<int64_t>());
    if (!base) return fail(base.error());
    auto rel = opt_str_arg(inv, "path");
    if (!rel || rel->empty()) return base->string();
    // A page may name a place below the base folder, never outside it.
    auto joined = util::join_inside(*base, *rel);
    if (!joined) return fail(joined.error());
    return normal(*joined);
  };
}

// -- event ------------------------------------------------------------------------

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> event_arg(const Invocation& inv) {
  auto e = str_arg(inv, "event");
  if (!e) return e;
  if (!valid_event_name(*e)) return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  return e;
}

Json payload_arg(const Invocation& inv) {
  const Json& a = inv.args();
  if (a.is_object() && a.contains("payload")) return a["payload"];
  return nullptr;
}

// Page listeners by id. One registered through a connection belongs to it and
// goes when it closes.
struct ListenerEntry {
  PageListener listener;
  std::weak_ptr<CallerScope> caller;
  uint64_t hook = 0;
};
struct ListenerRegistry {
  std::mutex mu;
  uint64_t next = 1;
  std::map<uint64_t, ListenerEntry> by_id;
};
ListenerRegistry& listeners() {
  static ListenerRegistry* r = new ListenerRegistry;  // used by connections closing at exit
  return *r;
}

// More than any page registers; bounds what one connection can pile up.
constexpr size_t kMaxListenersPerCaller = 65536;

void drop_listener(uint64_t id) {
  ListenerEntry gone;
  {
    auto& r = listeners();
    std::lock_guard lock(r.mu);
    auto it = r.by_id.find(id);
    if (it == r.by_id.end()) return;
    gone = std::move(it->second);
    r.by_id.erase(it);
  }
  if (auto scope = gone.caller.lock()) scope->forget(gone.hook);
}

void add_event(std::map<std::string, Body, std::less<>>& m) {
  m["event|emit"] = [](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    auto e = event_arg(inv);
    if (!e) return fail(e.error());
    app.emit(*e, payload_arg(inv));
    return nullptr;
  };
  m["event|emit_to"] = [](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    auto e = event_arg(inv);
    if (!e) return fail(e.error());
    const Json& a = inv.args();
    // The target is a label, or {kind, label}; kind "Any" means every window.
    std::optional<std::string> label;
    if (a.contains("target")) {
      const Json& t = a["target"];
      if (t.is_string()) {
        label = t.get<std::string>();
      } else if (t.is_object()) {
        bool any = t.contains("kind") && t["kind"] == "Any";
        if (!any) {
          if (!t.contains("label") || !t["label"].is_string()) return fail("invalid target: expected a label");
          label = t["label"].get<std::string>();
        }
      } else {
        return fail("invalid target: expected a label");
      }
    } else {
      return fail("missing required key target");
    }
    if (label)
      app.emit_to(*label, *e, payload_arg(inv));
    else
      app.emit(*e, payload_arg(inv));
    return nullptr;
  };
  m["event|listen"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    auto e = event_arg(inv);
    if (!e) return fail(e.error());
    if (inv.caller && inv.caller->hooks() >= kMaxListenersPerCaller) return fail("too many event listeners");
    auto& r = listeners();
    uint64_t id = 0;
    {
      std::lock_guard lock(r.mu);
      id = r.next++;
      r.by_id.emplace(id, ListenerEntry{PageListener{inv.window, *e}, inv.caller, 0});
    }
    if (inv.caller) {
      auto hook = inv.caller->on_close([id] { drop_listener(id); });
      if (!hook) {
        drop_listener(id);
        return fail("the caller is gone");
      }
      std::lock_guard lock(r.mu);
      if (auto it = r.by_id.find(id); it != r.by_id.end()) it->second.hook = *hook;
    }
    return id;
  };
  m["event|unlisten"] = [](const AppHandle&, const Invocation& inv) -> Result<Json> {
    const Json& a = inv.args();
    if (!a.is_object() || !a.contains("eventId") || !a["eventId"].is_number_unsigned())
      return fail("missing required key eventId");
    drop_listener(a["eventId"].get<uint64_t>());
    return nullptr;
  };
}

// -- window -------------------------------------------------------------------------

// The window a window command acts on: the one named by "label", else the caller.
Result<std::shared_ptr<Window>> target_window(const AppHandle& app, const Invocation& inv) {
  std::string label = opt_str_arg(inv, "label").value_or(inv.window);
  auto w = app.window(label);
  if (!w) return fail(fmt::format("window not found: {}", label));
  return w;
}

Json position_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"workArea", Json{{"position", position_json(m.work_area.position)}, {"size", size_json(m.work_area.size)}}},
              {"scaleFactor", m.scale_factor}};
}
Json monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

template <class T, class F>
Result<Json> map_result(Result<T> r, F&& f) {
  if (!r) return fail(r.error());
  return f(*r);
}

// A window command answered from the target window.
template <class F>
Body on_window(F f) {
  return [f](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    auto w = target_window(app, inv);
    if (!w) return fail(w.error());
    return f(**w);
  };
}

void add_window(std::map<std::string, Body, std::less<>>& m) {
  m["window|get_all_windows"] = [](const AppHandle& app, const Invocation&) -> Result<Json> {
    Json out = Json::array();
    for (auto& l : app.window_labels()) out.push_back(l);
    return out;
  };
  m["window|title"] = on_window([](Window& w) { return map_result(w.title(), [](auto& t) { return Json(t); }); });
  m["window|is_visible"] = on_window([](Window& w) -> Result<Json> { return w.is_visible(); });
  m["window|is_focused"] = on_window([](Window& w) { return map_result(w.is_focused(), [](bool b) { return Json(b); }); });
  m["window|is_fullscreen"] =
      on_window([](Window& w) { return map_result(w.is_fullscreen(), [](bool b) { return Json(b); }); });
  m["window|scale_factor"] =
      on_window([](Window& w) { return map_result(w.scale_factor(), [](double d) { return Json(d); }); });
  m["window|inner_position"] =
      on_window([](Window& w) { return map_result(w.inner_position(), [](auto& p) { return position_json(p); }); });
  m["window|outer_position"] =
      on_window([](Window& w) { return map_result(w.outer_position(), [](auto& p) { return position_json(p); }); });
  m["window|inner_size"] =
      on_window([](Window& w) { return map_result(w.inner_size(), [](auto& s) { return size_json(s); }); });
  m["window|outer_size"] =
      on_window([](Window& w) { return map_result(w.outer_size(), [](auto& s) { return size_json(s); }); });
  m["window|current_monitor"] =
      on_window([](Window& w) { return map_result(w.current_monitor(), [](auto& mo) { return monitor_json(mo); }); });
  m["window|primary_monitor"] =
      on_window([](Window& w) { return map_result(w.primary_monitor(), [](auto& mo) { return monitor_json(mo); }); });
  m["window|available_monitors"] = on_window([](Window& w) {
    return map_result(w.available_monitors(), [](auto& list) {
      Json out = Json::array();
      for (const auto& mo : list) out.push_back(monitor_json(mo));
      return out;
    });
  });
  m["window|cursor_position"] = on_window([](Window& w) {
    return map_result(w.cursor_position(), [](auto& p) { return Json{{"x", p.x}, {"y", p.y}}; });
  });
  m["window|monitor_from_point"] = [](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    const Json& a = inv.args();
    if (!a.is_object() || !a.contains("x") || !a["x"].is_number() || !a.contains("y") || !a["y"].is_number())
      return fail("missing required key x or y");
    return map_result(app.monitor_from_point(a["x"].get<double>(), a["y"].get<double>()),
                      [](auto& mo) { return monitor_json(mo); });
  };
  // Flags of the window's description (they do not change at run time here).
  auto flag = [&](const char* key, bool WindowDesc::*field) {
    m[key] = on_window([field](Window& w) -> Result<Json> { return w.desc().*field; });
  };
  flag("window|is_always_on_top", &WindowDesc::always_on_top);
  flag("window|is_closable", &WindowDesc::closable);
  flag("window|is_decorated", &WindowDesc::decorations);
  flag("window|is_maximizable", &WindowDesc::maximizable);
  flag("window|is_minimizable", &WindowDesc::minimizable);
  flag("window|is_resizable", &WindowDesc::resizable);
  m["window|is_enabled"] = on_window([](Window&) -> Result<Json> { return true; });
  m["window|is_maximized"] = on_window([](Window&) -> Result<Json> { return false; });
  m["window|is_minimized"] = on_window([](Window&) -> Result<Json> { return false; });
  // Every window follows the system appearance; the headless desktop is light.
  m["window|theme"] = on_window([](Window&) -> Result<Json> { return "light"; });
  m["window|show"] = on_window([](Window& w) -> Result<Json> {
    if (auto r = w.show(); !r) return fail(r.error());
    return nullptr;
  });
  // Headless: there is no pointer drag to hand the window to.
  m["window|start_dragging"] = on_window([](Window&) -> Result<Json> { return nullptr; });
}

const std::map<std::string, Body, std::less<>>& bodies() {
  static const auto m = [] {
    std::map<std::string, Body, std::less<>> m;
    add_app(m);
    add_path(m);
    add_event(m);
    add_window(m);
    return m;
  }();
  return m;
}

}  // namespace

bool runs_on_worker(std::string_view plugin) {
  // The framework's plugins do file and network work: run them on a worker.
  static const std::set<std::string, std::less<>> plugin_names = {"store",   "autostart", "deep-link",
                                                                  "updater", "process",   "dialog"};
  return plugin_names.count(plugin) > 0;
}

bool dispatch(const AppHandle& app, std::string_view plugin, std::string_view name, Invocation&& inv) {
  std::string key = fmt::format("{}|{}", plugin, name);
  if (runs_on_worker(plugin)) {
    app.runtime().spawn_detached([app, p = std::string(plugin), n = std::string(name), inv = std::move(inv)] {
      auto r = plugins::handle_plugin_command(app, p, n, inv.args());
      if (!r) {
        inv.reject(fmt::format("Command {} not found", n));
      } else if (*r) {
        inv.resolve(std::move(**r));
      } else {
        inv.reject(std::move(r->error()));
      }
    });
    return true;
  }
  if (auto it = bodies().find(key); it != bodies().end()) {
    auto r = it->second(app, inv);
    if (r)
      inv.resolve(std::move(*r));
    else
      inv.reject(std::move(r.error()));
    return true;
  }
  if (unsupported().count(plugin) || unsupported().count(key)) {
    // No plugin of this program implements it: the same answer as any
    // command a plugin does not handle (the name after "|").
    inv.reject(fmt::format("Command {} not found", name));
    return true;
  }
  return false;
}

std::optional<PageListener> page_listener(uint64_t id) {
  auto& r = listeners();
  std::lock_guard lock(r.mu);
  auto it = r.by_id.find(id);
  if (it == r.by_id.end()) return std::nullopt;
  return it->second.listener;
}

size_t page_listener_count() {
  auto& r = listeners();
  std::lock_guard lock(r.mu);
  return r.by_id.size();
}

}  // namespace korvale::fw::builtin
