// The agent server's, the skill installer's and the board library's command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/board/mcp/commands.hpp"
#include "modules/board/skill/install.hpp"
#include "modules/board/stencils/stencils.hpp"

namespace korvale_lib::commands {

void install_board_mcp(BodyTable& t) {
  namespace mcp = korvale::board::mcp::commands;
  t.set<cmd::board_mcp_status>(&mcp::board_mcp_status);
  t.set<cmd::board_mcp_set_enabled>(&mcp::board_mcp_set_enabled);
  t.set<cmd::board_mcp_rotate_token>(&mcp::board_mcp_rotate_token);
  t.set<cmd::board_client_decide>(&mcp::board_client_decide);
  t.set<cmd::board_client_consent>(&mcp::board_client_consent);
  t.set<cmd::board_mcp_clients>(&mcp::board_mcp_clients);
  t.set<cmd::board_activity>(&mcp::board_activity);
  t.set<cmd::board_mcp_reply>(&mcp::board_mcp_reply);
  t.set<cmd::board_mcp_ready>(&mcp::board_mcp_ready);
  namespace skill = korvale::board::skill::install;
  t.set<cmd::board_skill_status>(&skill::board_skill_status);
  t.set<cmd::board_skill_install>(&skill::board_skill_install);
  t.set<cmd::board_stencils>(&korvale::board::stencils::board_stencils);
}

}  // namespace korvale_lib::commands
