#include "modules/ui/window/indicator.hpp"

#include "modules/ui/native_window/native_window.hpp"
#include "util/numeric.hpp"

namespace korvale::window::indicator {

using util::trunc_i32;
using util::wrap_i32;

fw::PhysicalPosition indicator_position(const fw::Monitor& m) {
  const double s = m.scale_factor;
  // (W - trunc(220 s)) / 2 in signed 32-bit arithmetic, halved toward zero.
  const int32_t span = wrap_i32(int64_t(int32_t(m.size.width)) - trunc_i32(INDICATOR_WIDTH * s));
  return {wrap_i32(int64_t(m.position.x) + span / 2), wrap_i32(int64_t(m.position.y) + trunc_i32(INDICATOR_TOP * s))};
}

Result<void> indicator_show(const fw::AppHandle& app) {
  auto w = app.window(INDICATOR_LABEL);
  if (!w) return fail("indicator window not found");
  if (auto primary = app.primary_monitor(); primary && *primary)
    (void)w->set_position(indicator_position(**primary));
  if (auto r = native_window::order_front_inactive(app, *w); !r) return r;
  app.emit_to(INDICATOR_LABEL, SHOW_EVENT, Json::object());
  return {};
}

Result<void> indicator_hide(const fw::AppHandle& app) {
  if (auto w = app.window(INDICATOR_LABEL)) {
    if (auto r = native_window::order_out_inactive(app, *w); !r) return r;
  }
  app.emit_to(INDICATOR_LABEL, HIDE_EVENT, Json::object());
  return {};
}

}  // namespace korvale::window::indicator
