// The native-dialog plugin. Headless, every dialog is answered by a scripted
// answer source: each kind (open, save, message) has a queue of answers that
// tests or the IPC platform input fill; a dialog takes the oldest answer of its
// kind, or answers "no selection" (null) when none is queued.
//
// Answers: open gives null, a path, or (with "multiple") a list of paths;
// save gives null or a path; message gives null or the scripted JSON value.
// Scripted paths must be absolute and free of control characters.
//
// The permission table grants only "open", to the main window; "message" and
// "save" exist but are refused to every window.
//
// Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace korvale::fw::plugins {

enum class DialogKind { Open, Save, Message };

struct OpenDialogOptions {
  bool directory = false;  // folders instead of files
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  // Queues the answer of the next dialog of `kind`. Open/save answers must be
  // null, an absolute path, or (open only) a list of absolute paths.
  Result<void> script_answer(DialogKind kind, Json answer);
  // Drops every queued answer.
  void clear_answers();

  // Open: null, a path, or with `multiple` a list (a scripted single path is
  // wrapped; a scripted list answers its first entry when `multiple` is off).
  Json open(const OpenDialogOptions& options);
  Json save();
  Json message();

 private:
  std::optional<Json> take(DialogKind kind);
  std::mutex mu_;
  std::deque<Json> open_, save_, message_;
};

namespace dialog {
// "plugin:dialog|{open,save,message}"; open and save read their options from
// "options" (open: "directory", "multiple", "title", "defaultPath").
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);
}  // namespace dialog

}  // namespace korvale::fw::plugins
