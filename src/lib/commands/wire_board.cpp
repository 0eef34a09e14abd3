// The board store's command bodies.
#include "lib/commands/bodies.hpp"
#include "modules/board/cloud_sync.hpp"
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
  t.set<cmd::board_delete>(&crud::board_delete);
  t.set<cmd::board_trash_list>(&history::board_trash_list);
  t.set<cmd::board_trash_restore>(&history::board_trash_restore);
  t.set<cmd::board_trash_purge>(&history::board_trash_purge);
  t.set<cmd::board_export_write>(&crud::board_export_write);
  t.set<cmd::board_export_download>(&crud::board_export_download);
  t.set<cmd::board_preview_write>(&crud::board_preview_write);
}

}  // namespace korvale_lib::commands
