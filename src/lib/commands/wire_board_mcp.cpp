// The agent server's, the skill installer's and the board library's command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/board/skill/install.hpp"
#include "modules/board/stencils/stencils.hpp"

namespace korvale_lib::commands {

void install_board_mcp(BodyTable& t) {
  namespace skill = korvale::board::skill::install;
  t.set<cmd::board_skill_status>(&skill::board_skill_status);
  t.set<cmd::board_skill_install>(&skill::board_skill_install);
  t.set<cmd::board_stencils>(&korvale::board::stencils::board_stencils);
}

}  // namespace korvale_lib::commands
