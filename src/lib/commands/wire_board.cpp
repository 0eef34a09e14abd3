// The board store's command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/history.hpp"

namespace korvale_lib::commands {

void install_board(BodyTable& t) {
  namespace crud = korvale::board::crud;
  namespace history = korvale::board::history;
  t.set<cmd::board_create>(&crud::board_create);
  t.set<cmd::board_list>(&crud::board_list);
  t.set<cmd::board_load>(&crud::board_load);
  t.set<cmd::board_rename>(&crud::board_rename);
  t.set<cmd::board_save>(&crud::board_save);
  t.set<cmd::board_history_list>(&history::board_history_list);
  t.set<cmd::board_history_save>(&history::board_history_save);
  t.set<cmd::board_history_scene>(&history::board_history_scene);
}

}  // namespace korvale_lib::commands
