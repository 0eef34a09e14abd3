// The command permission table: which window may call which of the
// framework's built-in commands ("plugin:" + plugin + "|" + command).
//
// The table is a constant of the program, built once on first use from the
// five capabilities below and never changed afterwards; pages cannot alter it.
// Thread-safe (read-only after construction).
//
//   capability         windows                                    commands
//   main-window        main                                       103 keys
//   overlays           dictation-overlay, dictation-overlay-*,    the four event commands
//                      drawing-overlay, recording-indicator,
//                      recording-toolbar, region-picker,
//                      region-picker-*
//   remote-consent     remote-consent                             the four event commands
//   screenshots-panel  screenshots-panel                          the four event commands
//   tray-popover       tray-popover                               the four event commands
//
// Every grant is for the program's own pages; a foreign page matches nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace korvale::fw::acl {

// A window-label glob: "*" stands for any run of characters (none included);
// every other character stands for itself, case-sensitively.
class LabelPattern {
 public:
  // Fails on an empty pattern.
  static Result<LabelPattern> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> parts_;  // literal pieces between the "*"s
};

struct Grant {
  std::string capability;               // for reference only
  Origin context = Origin::Local;       // the pages the grant covers
  std::vector<LabelPattern> windows;    // the grant applies to a matching window label
  std::vector<LabelPattern> webviews;   // empty in every grant here
};

class PermissionTable {
 public:
  // Grants for `command` as called from `window` on a page of `origin`; empty
  // when the call is refused. Each webview is its window's only one, so the
  // window label stands for both.
  std::vector<const Grant*> resolve(std::string_view command, std::string_view window, Origin origin) const;
  bool allows(std::string_view command, std::string_view window, Origin origin) const {
    return !resolve(command, window, origin).empty();
  }

  const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
  size_t grant_count() const;

 private:
  friend Result<PermissionTable> build_table();
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  // The denied list is empty: the allowed entries alone decide.
};

// Builds the table from the program's capabilities (fails only on a bad pattern).
Result<PermissionTable> build_table();

// The program's table, built on first use. A pattern that does not parse
// ends the process (it cannot happen in a correct build).
const PermissionTable& table();

}  // namespace korvale::fw::acl
