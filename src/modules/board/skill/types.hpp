// The two names the skill commands take: which skill, and which agent
// client's skills folder.
#pragma once

#include <array>

#include "util/json_read.hpp"

namespace korvale::board::skill {

// Which skill: "board" (folder "korvale-board", 34 tools) or "prompts"
// ("korvale-prompts", 3 tools).
enum class SkillKind { Board, Prompts };
constexpr auto json_enum_names(SkillKind) {
  using E = util::EnumName<SkillKind>;
  return std::array{E{SkillKind::Board, "board"}, E{SkillKind::Prompts, "prompts"}};
}

// Whose skills folder: "claude_code" (~/.claude/skills), "cursor"
// (~/.cursor/skills) or "codex" (~/.agents/skills).
enum class SkillTarget { ClaudeCode, Cursor, Codex };
constexpr auto json_enum_names(SkillTarget) {
  using E = util::EnumName<SkillTarget>;
  return std::array{E{SkillTarget::ClaudeCode, "claude_code"}, E{SkillTarget::Cursor, "cursor"},
                    E{SkillTarget::Codex, "codex"}};
}

}  // namespace korvale::board::skill
