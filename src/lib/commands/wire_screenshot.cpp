// Wires the screenshot store, import, capture and annotation bodies to their commands.
#include "lib/commands/bodies.hpp"
#include "modules/capture/annotation/annotation.hpp"
#include "modules/library/screenshot/import.hpp"
#include "modules/library/screenshot/store.hpp"
#include "modules/capture/screenshot_capture/capture.hpp"

namespace korvale_lib::commands {

void install_screenshot(BodyTable& t) {
  namespace store = korvale::screenshot::store;
  namespace import = korvale::screenshot::import;
  namespace annotation = korvale::annotation;
  t.set<cmd::screenshot_list>(&store::screenshot_list);
  t.set<cmd::screenshot_delete>([](const fw::AppHandle& app, uint32_t id, std::optional<std::string> source) {
    return store::screenshot_delete(app, source, id);
  });
  t.set<cmd::screenshot_read_base64>(&store::screenshot_read_base64);
  t.set<cmd::screenshot_export_base64>(&store::screenshot_export_base64);
  t.set<cmd::screenshot_import_bytes>(&import::screenshot_import_bytes);
  t.set<cmd::screenshot_import_files>(&import::screenshot_import_files);
  t.set<cmd::screenshot_capture>(&korvale::screenshot::capture::screenshot_capture);
  t.set<cmd::screenshot_capture_display>(&korvale::screenshot::capture::screenshot_capture_display);
  t.set<cmd::annotation_save>(&annotation::annotation_save);
  t.set<cmd::annotation_load>(&annotation::annotation_load);
  t.set<cmd::annotation_clear>(&annotation::annotation_clear);
}

}  // namespace korvale_lib::commands
