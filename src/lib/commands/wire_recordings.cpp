// The recordings library's commands.
#include "lib/commands/bodies.hpp"
#include "modules/dictation/recordings/commands.hpp"

namespace korvale_lib::commands {

void install_recordings(BodyTable& t) {
  namespace rc = korvale::recordings::commands;
  t.set<cmd::recordings_list>(&rc::recordings_list);
  t.set<cmd::recordings_delete>(&rc::recordings_delete);
  t.set<cmd::recordings_set_favorite>(&rc::recordings_set_favorite);
  t.set<cmd::recordings_read_audio>(&rc::recordings_read_audio);
  t.set<cmd::recordings_open_folder>(&rc::recordings_open_folder);
  t.set<cmd::recordings_clear_all>(&rc::recordings_clear_all);
  t.set<cmd::recordings_retranscribe>(&rc::recordings_retranscribe);
  t.set<cmd::recordings_translate>(&rc::recordings_translate);
}

}  // namespace korvale_lib::commands
