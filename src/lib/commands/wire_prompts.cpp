// Wires the prompt library's command bodies into the dispatcher's table.
#include "lib/commands/bodies.hpp"
#include "modules/library/draft/promote.hpp"
#include "modules/library/prompts/commands.hpp"
#include "modules/library/prompts/tasks_commands.hpp"
#include "modules/library/prompts/tasks_generate.hpp"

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
  t.set<cmd::prompts_promote_draft>(&korvale::draft::prompts_promote_draft);

  namespace tc = korvale::prompts::task_commands;
  t.set<cmd::tasks_load>(&tc::tasks_load);
  t.set<cmd::tasks_add>(&tc::tasks_add);
  t.set<cmd::tasks_update>(&tc::tasks_update);
  t.set<cmd::tasks_update_many>(&tc::tasks_update_many);
  t.set<cmd::tasks_generate>(&korvale::prompts::task_generate::tasks_generate);
}

}  // namespace korvale_lib::commands
