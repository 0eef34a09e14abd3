// The dictation commands: press, release, cancel, finish-now, the overlay's
// start and the last-transcript commands.
#include "lib/commands/bodies.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/gesture.hpp"
#include "modules/dictation/transform.hpp"

namespace korvale_lib::commands {

void install_dictation(BodyTable& t) {
  namespace dg = korvale::dictation::gesture;
  namespace dc = korvale::dictation::control;
  t.set<cmd::dictate_press>(&dg::dictate_press);
  t.set<cmd::dictate_release>(&dg::dictate_release);
  t.set<cmd::dictate_cancel>(&dc::dictate_cancel);
  t.set<cmd::dictate_finish_now>(&dc::dictate_finish_now);
  namespace dt = korvale::dictation::transform;
  t.set<cmd::dictate_click_start>(&dg::dictate_click_start);
  t.set<cmd::dictate_apply_last_transform>(&dt::dictate_apply_last_transform);
  t.set<cmd::dictate_paste_last_transcript>(&dt::dictate_paste_last_transcript);
  t.set<cmd::dictate_undo_paste>(&dt::dictate_undo_paste);
}

}  // namespace korvale_lib::commands
