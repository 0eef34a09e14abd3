// The agent server's and the skill installer's command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/board/skill/install.hpp"

namespace korvale_lib::commands {

void install_board_mcp(BodyTable& t) {
  namespace skill = korvale::board::skill::install;
  t.set<cmd::board_skill_status>(&skill::board_skill_status);
  t.set<cmd::board_skill_install>(&skill::board_skill_install);
}

}  // namespace korvale_lib::commands
