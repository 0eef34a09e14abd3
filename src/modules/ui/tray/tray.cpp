#include "modules/ui/tray/tray.hpp"

#include "modules/ui/window/tray_popover.hpp"
#include "util/log.hpp"

namespace korvale::tray {

namespace tp = window::tray_popover;

bool is_left_release(const fw::TrayIconEvent& ev) {
  return ev.kind == fw::TrayIconEvent::Click && ev.button == fw::MouseButton::Left &&
         ev.button_state == fw::MouseButtonState::Up;
}

void on_tray_event(const fw::AppHandle& app, const fw::TrayIconEvent& ev) {
  if (!is_left_release(ev)) return;
  if (tp::tray_popover_is_visible(app)) {
    spawn_hide(app);
    return;
  }
  if (auto r = tp::tray_popover_show_at(app, ev.position.x); !r)
    util::logf("tray", "show popover failed: {}", r.error());
}

void spawn_hide(const fw::AppHandle& app) {
  app.runtime().spawn_detached([app] { (void)tp::tray_popover_hide(app); });
}

Result<void> install(const fw::AppHandle& app) {
  const auto& icon = app.default_window_icon();
  if (!icon) return fail("missing window icon");
  auto built = fw::TrayIconBuilder(std::string(TRAY_ID))
                   .icon(*icon)
                   .tooltip(std::string(TRAY_TOOLTIP))
                   .icon_as_template(false)
                   .on_event([](const fw::AppHandle& a, fw::TrayIcon&, const fw::TrayIconEvent& ev) {
                     on_tray_event(a, ev);
                   })
                   .build(app);
  if (!built) return fail(built.error());
  return {};
}

Result<void> tray_set_mode(const fw::AppHandle& app, const std::string& mode) {
  auto icon = app.tray_by_id(TRAY_ID);
  if (!icon) return {};
  std::optional<fw::Image> image = mode == CLOUD_MODE ? std::optional<fw::Image>(cloud_image())
                                                      : app.default_window_icon();
  if (auto r = icon->set_icon(std::move(image)); !r) return fail("tray set_icon: " + r.error());
  return {};
}

}  // namespace korvale::tray
