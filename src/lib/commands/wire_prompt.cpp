// Wires the prompt body and draft command bodies into the dispatcher's table.
#include "lib/commands/bodies.hpp"
#include "modules/library/draft/draft.hpp"
#include "modules/library/prompt/body.hpp"

namespace korvale_lib::commands {

void install_prompt(BodyTable& t) {
  namespace p = korvale::prompt;
  t.set<cmd::prompt_load>(&p::prompt_load);
  t.set<cmd::prompt_save>(&p::prompt_save);
  t.set<cmd::prompt_clear>(&p::prompt_clear);
  t.set<cmd::prompt_compile>(&p::prompt_compile);
}

void install_draft(BodyTable& t) {
  namespace d = korvale::draft;
  t.set<cmd::draft_load>(&d::draft_load);
  t.set<cmd::draft_save>(&d::draft_save);
  t.set<cmd::draft_clear>(&d::draft_clear);
  t.set<cmd::draft_compile>(&d::draft_compile);
  t.set<cmd::draft_delete_screenshot>(&d::draft_delete_screenshot);
}

}  // namespace korvale_lib::commands
