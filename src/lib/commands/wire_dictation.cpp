// The dictation commands: press, release, cancel and finish-now.
#include "lib/commands/bodies.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/gesture.hpp"

namespace korvale_lib::commands {

void install_dictation(BodyTable& t) {
  namespace dg = korvale::dictation::gesture;
  namespace dc = korvale::dictation::control;
  t.set<cmd::dictate_press>(&dg::dictate_press);
  t.set<cmd::dictate_release>(&dg::dictate_release);
  t.set<cmd::dictate_cancel>(&dc::dictate_cancel);
  t.set<cmd::dictate_finish_now>(&dc::dictate_finish_now);
}

}  // namespace korvale_lib::commands
