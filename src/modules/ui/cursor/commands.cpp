// Command bodies of the cursor module: the hot zones and the pill's position
// lock, one set per app, whichever window calls.
#include "modules/ui/cursor/hot_zone.hpp"
#include "modules/ui/cursor/position.hpp"

namespace korvale::cursor {

namespace hot_zone {

Zones& zones(const fw::AppHandle& app) { return app.state_or_default<Zones>(); }

Result<void> cursor_set_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window>, double x, double y, double w,
                                 double h) {
  zones(app).main.set(Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window>) {
  zones(app).main.set(std::nullopt);
  return {};
}
Result<void> cursor_set_hud_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window>, double x, double y,
                                     double w, double h) {
  zones(app).hud.set(Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hud_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window>) {
  zones(app).hud.set(std::nullopt);
  return {};
}

}  // namespace hot_zone

namespace position {

namespace {
struct Lock {
  std::atomic<bool> on{false};
};
}  // namespace

std::atomic<bool>& locked(const fw::AppHandle& app) { return app.state_or_default<Lock>().on; }

Result<void> cursor_set_position_locked(const fw::AppHandle& app, std::shared_ptr<fw::Window>, bool on) {
  locked(app).store(on);
  return {};
}
Result<bool> cursor_get_position_locked(const fw::AppHandle& app, std::shared_ptr<fw::Window>) {
  return locked(app).load();
}

}  // namespace position

}  // namespace korvale::cursor
