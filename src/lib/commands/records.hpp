// Argument records and enumerations that commands read from their JSON
// arguments, by the names the command table uses.
//
// Each name is an alias. A record that no module types is a `PendingRecord`:
// the dispatcher checks that the member is a JSON object and passes the
// object on unchanged. An owning module points the alias at its own type,
// which must be readable by util::read_value (a JsonRecord or a JsonEnum of
// util/json_read.hpp), and its bodies then receive the typed value:
//
//   using KorvaleSettings = korvale::settings::types::KorvaleSettings;
//
// The enumerations are complete (their names are fixed by the protocol); an
// owner may swap in its own enumeration the same way.
#pragma once

#include "modules/board/skill/types.hpp"
#include "modules/board/types.hpp"
#include "modules/library/prompts/tasks_rules.hpp"
#include "modules/library/screenshot/import.hpp"
#include "modules/account/settings/types.hpp"
#include "modules/capture/video/edits.hpp"

#include <array>
#include <string_view>

#include "framework/result.hpp"
#include "lib/commands/params.hpp"
#include "util/json_read.hpp"

namespace korvale_lib::commands {

// A record argument not yet read by its owner: any JSON object, unchanged.
template <FixedString Name>
struct PendingRecord {
  korvale::Json value;
  static constexpr std::string_view record_name = Name.view();
};

// ---- Records -----------------------------------------------------------------
using KorvaleSettings = korvale::settings::types::KorvaleSettings;
using NewTask = korvale::prompts::task_commands::NewTask;
using TaskPatch = korvale::prompts::task_commands::TaskPatch;
using ImportedImage = korvale::screenshot::import::ImportedImage;
using VideoSegment = korvale::video::session::VideoSegment;

// ---- Enumerations ------------------------------------------------------------
using HistoryKind = korvale::board::HistoryKind;  // board
using SaveOrigin = korvale::board::SaveOrigin;    // board
using SkillTarget = korvale::board::skill::SkillTarget;  // board_mcp
using SkillKind = korvale::board::skill::SkillKind;      // board_mcp

}  // namespace korvale_lib::commands
