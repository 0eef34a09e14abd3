#include "framework/acl.hpp"

#include <fmt/core.h>

#include "framework/app.hpp"

namespace korvale::fw::acl {

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
  if (text.empty()) return fail("invalid window pattern: empty");
  LabelPattern p;
  p.text_ = std::string(text);
  size_t start = 0;
  for (;;) {
    size_t star = text.find('*', start);
    p.parts_.emplace_back(text.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  return p;
}

bool LabelPattern::matches(std::string_view label) const {
  // parts_[0] is a prefix, parts_.back() a suffix, the middle pieces appear in order.
  if (parts_.size() == 1) return label == parts_[0];
  const std::string& first = parts_.front();
  const std::string& last = parts_.back();
  if (label.size() < first.size() + last.size()) return false;
  if (label.substr(0, first.size()) != first) return false;
  if (label.substr(label.size() - last.size()) != last) return false;
  size_t pos = first.size();
  size_t end = label.size() - last.size();
  for (size_t i = 1; i + 1 < parts_.size(); ++i) {
    size_t at = label.substr(0, end).find(parts_[i], pos);
    if (at == std::string_view::npos) return false;
    pos = at + parts_[i].size();
  }
  return true;
}

std::vector<const Grant*> PermissionTable::resolve(std::string_view command, std::string_view window,
                                                   Origin origin) const {
  std::vector<const Grant*> out;
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return out;
  for (const Grant& g : it->second) {
    if (g.context != origin) continue;
    bool hit = false;
    for (const auto& p : g.windows) hit = hit || p.matches(window);
    for (const auto& p : g.webviews) hit = hit || p.matches(window);
    if (hit) out.push_back(&g);
  }
  return out;
}

size_t PermissionTable::grant_count() const {
  size_t n = 0;
  for (const auto& [key, grants] : allowed_) n += grants.size();
  return n;
}

namespace {

struct Capability {
  const char* id;
  std::vector<const char*> windows;
  bool main_set;  // the main window's full set; otherwise the four event commands
};

struct PluginCommands {
  const char* plugin;
  std::vector<const char*> commands;
};

// The main window's commands, by plugin.
const std::vector<PluginCommands>& main_window_commands() {
  static const std::vector<PluginCommands> list = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "show", "start_dragging", "theme",
        "title"}},
  };
  return list;
}

const std::vector<Capability>& capabilities() {
  static const std::vector<Capability> list = {
      {"main-window", {"main"}, true},
      {"overlays",
       {"dictation-overlay", "dictation-overlay-*", "drawing-overlay", "recording-indicator", "recording-toolbar",
        "region-picker", "region-picker-*"},
       false},
      {"remote-consent", {"remote-consent"}, false},
      {"screenshots-panel", {"screenshots-panel"}, false},
      {"tray-popover", {"tray-popover"}, false},
  };
  return list;
}

}  // namespace

Result<PermissionTable> build_table() {
  PermissionTable t;
  for (const Capability& cap : capabilities()) {
    Grant g;
    g.capability = cap.id;
    g.context = Origin::Local;
    for (const char* w : cap.windows) {
      auto p = LabelPattern::parse(w);
      if (!p) return fail(fmt::format("capability {}: {}", cap.id, p.error()));
      g.windows.push_back(std::move(*p));
    }
    auto add = [&](std::string_view plugin, std::string_view command) {
      t.allowed_[fmt::format("plugin:{}|{}", plugin, command)].push_back(g);
    };
    if (cap.main_set) {
      for (const auto& pc : main_window_commands())
        for (const char* c : pc.commands) add(pc.plugin, c);
    } else {
      for (const char* c : {"emit", "emit_to", "listen", "unlisten"}) add("event", c);
    }
  }
  return t;
}

const PermissionTable& table() {
  static const PermissionTable t = [] {
    auto r = build_table();
    if (!r) panic(r.error());
    return std::move(*r);
  }();
  return t;
}

}  // namespace korvale::fw::acl
