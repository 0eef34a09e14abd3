// The dictation commands: press, release, cancel, finish-now, the overlay's
// start and the last-transcript commands, and the dictation's hooks in the
// modules below it.
#include "lib/commands/bodies.hpp"
#include "lib/commands/dictation_hooks.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"
#include "modules/dictation/transform.hpp"
#include "modules/dictation/state.hpp"
#include "modules/ui/window/overlay.hpp"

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

void install_dictation_hooks(const korvale::fw::AppHandle& app) {
  namespace ds = korvale::dictation::state;
  korvale::window::overlay::edit_services(app, [](korvale::window::overlay::Services& s) {
    s.cancel_dictation = [](const korvale::fw::AppHandle& a) {
      if (ds::flags(a).recording.load()) ds::cancel_running(a);
    };
  });
}

}  // namespace korvale_lib::commands
