#include "framework/plugins/autostart.hpp"

#include <sstream>

#include <fmt/core.h>

#include "framework/paths.hpp"
#include "framework/plugins/common.hpp"
#include "util/desktop_entry.hpp"
#include "util/ids.hpp"

namespace korvale::fw::plugins {

namespace fs = std::filesystem;

Result<fs::path> AutostartPlugin::entry_path() const {
  if (auto v = util::validate_id(package_); !v) return fail("autostart: " + v.error());
  auto config = detail::config_home();
  if (!config) return fail(config.error());
  return *config / "autostart" / (package_ + ".desktop");
}

Result<fs::path> AutostartPlugin::executable() const {
  if (executable_) return *executable_;
  return paths::executable_path();
}

Result<std::string> AutostartPlugin::entry_text(const fs::path& exe) const {
  if (!exe.is_absolute()) return fail(fmt::format("autostart: executable path is not absolute: {}", exe.string()));
  auto exec = detail::desktop_exec_arg(exe.string());
  if (!exec) return fail("autostart: " + exec.error());
  for (char c : display_name_)
    if (static_cast<unsigned char>(c) < 0x20) return fail("autostart: the name cannot hold control characters");
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      display_name_, *exec);
}

Result<void> AutostartPlugin::enable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto exe = executable();
  if (!exe) return fail(exe.error());
  auto text = entry_text(*exe);
  if (!text) return fail(text.error());
  return detail::write_file_creating_dirs(*path, *text);
}

Result<void> AutostartPlugin::disable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  return detail::remove_file(*path);
}

Result<bool> AutostartPlugin::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = detail::read_small_file(*path, 64 * 1024);
  if (!text) return fail(text.error());
  if (!*text) return false;
  if (util::desktop_entry_value(**text, "Hidden") == "true") return false;
  if (util::desktop_entry_value(**text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

namespace autostart {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json&) {
  auto* p = app.plugin<AutostartPlugin>();
  if (!p) return fail("autostart plugin is not registered");
  if (cmd == "enable" || cmd == "disable") {
    auto r = cmd == "enable" ? p->enable() : p->disable();
    if (!r) return fail(r.error());
    return Json(nullptr);
  }
  if (cmd == "is_enabled") {
    auto r = p->is_enabled();
    if (!r) return fail(r.error());
    return Json(*r);
  }
  return fail(detail::command_not_found(cmd));
}

}  // namespace autostart

}  // namespace korvale::fw::plugins
