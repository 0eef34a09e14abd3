// Wires the prompt library's command bodies into the dispatcher's table.
#include "lib/commands/bodies.hpp"
#include "modules/prompts/commands.hpp"

namespace korvale_lib::commands {

void install_prompts(BodyTable& t) {
  namespace p = korvale::prompts::commands;
  t.set<cmd::prompts_list>(&p::prompts_list);
  t.set<cmd::prompts_create>(&p::prompts_create);
  t.set<cmd::prompts_set_active>(&p::prompts_set_active);
  t.set<cmd::prompts_clear_active>(&p::prompts_clear_active);
  t.set<cmd::prompts_get_active>(&p::prompts_get_active);
  t.set<cmd::prompts_delete>(&p::prompts_delete);
  t.set<cmd::prompts_duplicate>(&p::prompts_duplicate);
}

}  // namespace korvale_lib::commands
