// IPC bodies of the region picker (synchronous: they run on the main thread).
#include "lib/commands/bodies.hpp"
#include "modules/region_picker/region_picker.hpp"

namespace korvale::region_picker::commands {

namespace {

Result<void> anchor(const fw::AppHandle& app, RegionPickerState& state) {
  region_pick_anchor(app, state);
  return {};
}
Result<void> complete(const fw::AppHandle& app, RegionPickerState& state) {
  region_pick_complete(app, state);
  return {};
}
Result<void> cancel(const fw::AppHandle& app, RegionPickerState& state) {
  region_pick_cancel(app, state);
  return {};
}

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::region_pick_anchor>(&anchor);
  t.set<cmd::region_pick_complete>(&complete);
  t.set<cmd::region_pick_cancel>(&cancel);
}

}  // namespace korvale::region_picker::commands
