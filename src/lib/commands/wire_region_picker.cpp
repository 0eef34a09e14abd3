// Wires the region picker's bodies (synchronous: they run on the main thread).
#include "lib/commands/bodies.hpp"
#include "modules/capture/region_picker/region_picker.hpp"

namespace korvale_lib::commands {

namespace {

using korvale::Result;
using korvale::region_picker::RegionPickerState;

Result<void> anchor(const fw::AppHandle& app, RegionPickerState& state) {
  korvale::region_picker::region_pick_anchor(app, state);
  return {};
}
Result<void> complete(const fw::AppHandle& app, RegionPickerState& state) {
  korvale::region_picker::region_pick_complete(app, state);
  return {};
}
Result<void> cancel(const fw::AppHandle& app, RegionPickerState& state) {
  korvale::region_picker::region_pick_cancel(app, state);
  return {};
}

}  // namespace

void install_region_picker(BodyTable& t) {
  t.set<cmd::region_pick_anchor>(&anchor);
  t.set<cmd::region_pick_complete>(&complete);
  t.set<cmd::region_pick_cancel>(&cancel);
}

}  // namespace korvale_lib::commands
