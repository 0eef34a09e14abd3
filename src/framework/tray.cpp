#include "framework/tray.hpp"

#include <cmath>

#include <fmt/core.h>

namespace korvale::fw {

namespace p = korvale::platform;

namespace {

Result<void> check_image(const Image& img) {
  if (!img.valid())
    return fail(fmt::format("invalid icon: {}x{} needs {} bytes of RGBA, got {}", img.width, img.height,
                            static_cast<size_t>(img.width) * img.height * 4, img.rgba.size()));
  return {};
}

TrayRect physical_rect(const p::Rect& r) {
  auto screens = p::desktop().screens();
  double s = p::scale_at(screens, {r.x, r.y});
  return TrayRect{{static_cast<int32_t>(std::lround(r.x * s)), static_cast<int32_t>(std::lround(r.y * s))},
                  {static_cast<uint32_t>(std::lround(r.width * s)), static_cast<uint32_t>(std::lround(r.height * s))}};
}

}  // namespace

// -- TrayIcon ------------------------------------------------------------------------

std::optional<Image> TrayIcon::icon() const { return item_->image(); }

Result<void> TrayIcon::set_icon(std::optional<Image> icon) {
  if (icon)
    if (auto r = check_image(*icon); !r) return r;
  item_->set_image(std::move(icon));
  return {};
}

bool TrayIcon::icon_is_template() const {
  std::lock_guard lock(mu_);
  return is_template_;
}

void TrayIcon::set_icon_as_template(bool t) {
  std::lock_guard lock(mu_);
  is_template_ = t;
}

std::optional<std::string> TrayIcon::tooltip() const { return item_->tooltip(); }

Result<void> TrayIcon::set_tooltip(std::optional<std::string> text) {
  item_->set_tooltip(std::move(text));
  return {};
}

Result<std::optional<TrayRect>> TrayIcon::rect() const { return std::optional<TrayRect>(physical_rect(item_->frame())); }

void TrayIcon::set_on_event(TrayEventHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void TrayIcon::deliver(const AppHandle& app, const TrayIconEvent& ev) {
  TrayEventHandler h;
  {
    std::lock_guard lock(mu_);
    h = handler_;
  }
  if (h) h(app, *this, ev);
}

// -- TrayIconBuilder ----------------------------------------------------------------

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  icon_ = std::move(image);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon_as_template(bool t) {
  is_template_ = t;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_event(TrayEventHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::shared_ptr<TrayIcon>> TrayIconBuilder::build(const AppHandle& app) {
  if (!icon_) return fail(fmt::format("tray icon `{}` needs an icon", id_));
  if (auto r = check_image(*icon_); !r) return fail(r.error());
  if (app.tray().by_id(id_)) return fail(fmt::format("a tray icon with id `{}` already exists", id_));

  auto item = p::desktop().create_status_item(id_);
  item->set_image(icon_);
  item->set_tooltip(tooltip_);
  std::shared_ptr<TrayIcon> icon(new TrayIcon(id_, item));
  icon->is_template_ = is_template_;
  icon->handler_ = std::move(handler_);

  // The status item holds only weak references: the application owns the icon.
  WeakAppHandle weak_app = app.downgrade();
  std::weak_ptr<TrayIcon> weak_icon = icon;
  item->set_handler([weak_app, weak_icon](const p::StatusItemEvent& pe) {
    auto app = weak_app.upgrade();
    auto icon = weak_icon.lock();
    if (!app || !icon) return;
    TrayIconEvent ev;
    switch (pe.kind) {
      case p::StatusItemEvent::Click: ev.kind = TrayIconEvent::Click; break;
      case p::StatusItemEvent::DoubleClick: ev.kind = TrayIconEvent::DoubleClick; break;
      case p::StatusItemEvent::Enter: ev.kind = TrayIconEvent::Enter; break;
      case p::StatusItemEvent::Move: ev.kind = TrayIconEvent::Move; break;
      case p::StatusItemEvent::Leave: ev.kind = TrayIconEvent::Leave; break;
    }
    ev.id = icon->id();
    auto pt = p::to_physical(p::desktop().screens(), pe.location);
    ev.position = {pt.x, pt.y};
    ev.rect = physical_rect(pe.frame);
    ev.button = pe.button;
    ev.button_state = pe.state;
    if (app->on_main_thread()) {
      icon->deliver(*app, ev);
    } else {
      AppHandle a = *app;
      app->main_loop().post([a, icon, ev] { icon->deliver(a, ev); });
    }
  });

  if (auto r = app.tray().add(icon); !r) return fail(r.error());
  return icon;
}

// -- TrayRegistry ---------------------------------------------------------------------

Result<void> TrayRegistry::add(std::shared_ptr<TrayIcon> icon) {
  std::lock_guard lock(mu_);
  for (auto& i : icons_)
    if (i->id() == icon->id()) return fail(fmt::format("a tray icon with id `{}` already exists", icon->id()));
  icons_.push_back(std::move(icon));
  return {};
}

std::shared_ptr<TrayIcon> TrayRegistry::by_id(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (auto& i : icons_)
    if (i->id() == id) return i;
  return nullptr;
}

std::shared_ptr<TrayIcon> TrayRegistry::remove_by_id(std::string_view id) {
  std::lock_guard lock(mu_);
  for (auto it = icons_.begin(); it != icons_.end(); ++it) {
    if ((*it)->id() == id) {
      auto out = *it;
      icons_.erase(it);
      return out;
    }
  }
  return nullptr;
}

std::vector<std::string> TrayRegistry::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& i : icons_) out.push_back(i->id());
  return out;
}

}  // namespace korvale::fw
