// The deep-link plugin: links of the application's URL schemes ("korvale",
// "korvale-dev") reach the running instance and are announced as the event
// "deep-link://new-url" with a JSON array of the URL texts.
//
// Registration on Linux: a desktop entry
// "$XDG_DATA_HOME/applications/<package>-url-handler.desktop" (else
// ~/.local/share/applications) with "MimeType=x-scheme-handler/<scheme>;..."
// and an Exec line that passes the link ("%u"). When `update-desktop-database`
// and `xdg-mime` are on the search path they are run (directly, with a time
// limit) to refresh the handler cache and make the entry the default handler;
// when they are absent the entry alone is written.
//
// Single instance: the second launch finds the running instance over the IPC
// socket and forwards `urls_from_argv(argc, argv)`; the running instance calls
// `deliver_urls`. The IPC platform input may deliver URLs the same way.
//
// Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace korvale::fw::plugins {

struct DeepLinkSettings {
  std::vector<std::string> schemes = {"korvale", "korvale-dev"};
  std::string package = "korvale";
  std::string display_name = "Korvale";
  // Write the handler entry when the application is ready (off the main thread).
  bool register_at_start = true;
  // Run update-desktop-database / xdg-mime when present.
  bool run_desktop_tools = true;
  std::optional<std::filesystem::path> executable;  // default: this process's executable
};

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(DeepLinkSettings settings = {}) : settings_(std::move(settings)) {}
  std::string name() const override { return "deep-link"; }
  void on_run_event(const AppHandle& app, RunEvent& ev) override;

  const DeepLinkSettings& settings() const { return settings_; }

  // The links among argv[1..] whose scheme (case-insensitive) is one of
  // `schemes`, in order. Arguments that are too long (over 8 KiB) or hold
  // control characters are skipped.
  static std::vector<std::string> urls_from_argv(int argc, const char* const* argv,
                                                 const std::vector<std::string>& schemes = {"korvale",
                                                                                            "korvale-dev"});
  // True when `url` is a link of one of `schemes` that may be delivered.
  static bool accepts(std::string_view url, const std::vector<std::string>& schemes);

  // Writes the handler entry (and runs the desktop tools when present and
  // enabled). Errors: "mkdir: {}", "write: {}", ... or the path's error.
  Result<void> register_handler() const;
  Result<void> unregister_handler() const;
  // True when the handler entry exists and lists `scheme`.
  Result<bool> is_registered(std::string_view scheme) const;
  Result<std::filesystem::path> entry_path() const;
  Result<std::string> entry_text(const std::filesystem::path& executable) const;

  // The links most recently delivered (empty before any).
  std::vector<std::string> current() const;
  void set_current(std::vector<std::string> urls);

 private:
  const DeepLinkSettings settings_;
  mutable std::mutex mu_;
  std::vector<std::string> current_;
};

// Announces `urls` in the running instance: the accepted ones (see
// `DeepLinkPlugin::accepts`; the app's plugin settings give the schemes, else
// "korvale" and "korvale-dev") become the current links and are emitted to
// all windows as "deep-link://new-url" with a JSON array of strings. Nothing
// is emitted when none is accepted. Answers how many were delivered.
size_t deliver_urls(const AppHandle& app, std::vector<std::string> urls);

namespace deep_link {
// "plugin:deep-link|{get_current,is_registered,register,unregister}". The
// permission table refuses all of them to every window.
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);
}  // namespace deep_link

}  // namespace korvale::fw::plugins
