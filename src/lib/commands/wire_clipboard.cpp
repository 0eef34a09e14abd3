// Wires the clipboard and drag bodies to their commands.
#include "lib/commands/bodies.hpp"
#include "modules/devices/clipboard/commands.hpp"

namespace korvale_lib::commands {

void install_clipboard(BodyTable& t) {
  namespace c = korvale::clipboard::commands;
  t.set<cmd::clipboard_write_text>(&c::clipboard_write_text);
  t.set<cmd::clipboard_write_images>(&c::clipboard_write_images);
  t.set<cmd::clipboard_write_file_bundle>(&c::clipboard_write_file_bundle);
  t.set<cmd::clipboard_write_prompt_bundle>(&c::clipboard_write_prompt_bundle);
  t.set<cmd::clipboard_copy_draft_paths>(&c::clipboard_copy_draft_paths);
  t.set<cmd::clipboard_start_file_drag>(&c::clipboard_start_file_drag);
  t.set<cmd::clipboard_start_draft_drag>(&c::clipboard_start_draft_drag);
  t.set<cmd::clipboard_start_draft_drag_multi>(&c::clipboard_start_draft_drag_multi);
  t.set<cmd::clipboard_start_paths_drag>(&c::clipboard_start_paths_drag);
}

}  // namespace korvale_lib::commands
