// The launch-at-login plugin ("autostart"): a per-user XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<package>.desktop" (else
// "~/.config/autostart/<package>.desktop"), whose Exec line runs the
// executable with no arguments.
//
// Thread-safe; every call does file I/O, so keep it off the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace korvale::fw::plugins {

class AutostartPlugin : public Plugin {
 public:
  // `package` names the entry file; `executable` defaults to this process's
  // executable; `display_name` is the entry's Name.
  explicit AutostartPlugin(std::string package = "korvale", std::optional<std::filesystem::path> executable = {},
                           std::string display_name = "Korvale")
      : package_(std::move(package)), executable_(std::move(executable)), display_name_(std::move(display_name)) {}
  std::string name() const override { return "autostart"; }

  // Writes the entry (atomically; the autostart folder is created when missing).
  Result<void> enable() const;
  // Removes the entry; no entry is not an error.
  Result<void> disable() const;
  // True when the entry exists and is not switched off ("Hidden=true" or
  // "X-GNOME-Autostart-enabled=false").
  Result<bool> is_enabled() const;

  Result<std::filesystem::path> entry_path() const;
  // The entry's text for `executable`. Fails on an executable path that an
  // Exec line cannot carry (a control character) or that is not absolute.
  Result<std::string> entry_text(const std::filesystem::path& executable) const;

 private:
  Result<std::filesystem::path> executable() const;
  const std::string package_;
  const std::optional<std::filesystem::path> executable_;
  const std::string display_name_;
};

namespace autostart {
// "plugin:autostart|{enable,disable,is_enabled}": null, null, bool.
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);
}  // namespace autostart

}  // namespace korvale::fw::plugins
