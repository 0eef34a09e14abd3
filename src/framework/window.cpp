#include "framework/window.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "util/numeric.hpp"

namespace korvale::fw {

namespace p = korvale::platform;

namespace {

constexpr double TITLE_BAR_HEIGHT = 28;

int32_t to_i32(double v) { return util::round_i32(v); }
uint32_t to_u32(double v) { return util::round_u32(v); }

}  // namespace

Monitor monitor_from_screen(const p::Screen& s) {
  Monitor m;
  m.name = s.name;
  m.id = s.id;
  m.scale_factor = s.scale;
  m.position = {to_i32(s.frame.x * s.scale), to_i32(s.frame.y * s.scale)};
  m.size = {to_u32(s.frame.width * s.scale), to_u32(s.frame.height * s.scale)};
  m.work_area.position = {to_i32(s.visible_frame.x * s.scale), to_i32(s.visible_frame.y * s.scale)};
  m.work_area.size = {to_u32(s.visible_frame.width * s.scale), to_u32(s.visible_frame.height * s.scale)};
  return m;
}

std::vector<Monitor> monitors_now() {
  std::vector<Monitor> out;
  for (const auto& s : p::desktop().screens()) out.push_back(monitor_from_screen(s));
  return out;
}

std::optional<Monitor> primary_monitor_now() {
  auto screens = p::desktop().screens();
  auto i = p::primary_index(screens);
  if (!i) return std::nullopt;
  return monitor_from_screen(screens[*i]);
}

PhysicalPoint cursor_position_now() {
  auto pt = p::pointer_physical();
  return {pt.x, pt.y};
}

bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// -- creation ------------------------------------------------------------------------

Window::Window(WindowDesc desc, std::function<void(const std::string&)> on_destroyed)
    : desc_(std::move(desc)), on_destroyed_(std::move(on_destroyed)) {
  if (desc_.min_width || desc_.min_height)
    min_size_ = LogicalSize{desc_.min_width.value_or(0), desc_.min_height.value_or(0)};
}

Window::~Window() {
  if (native_) native_->set_observer(nullptr);
}

double Window::titlebar_height() const {
  return desc_.decorations && desc_.title_bar_style == TitleBarStyle::Visible ? TITLE_BAR_HEIGHT : 0;
}

Result<std::shared_ptr<Window>> Window::create(WindowDesc desc, std::function<void(const std::string&)> on_destroyed) {
  if (!is_valid_window_label(desc.label))
    return fail("Window labels can only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  if (!(desc.width > 0) || !(desc.height > 0) || !std::isfinite(desc.width) || !std::isfinite(desc.height))
    return fail(fmt::format("window `{}`: width and height must be positive", desc.label));
  std::shared_ptr<Window> w(new Window(std::move(desc), std::move(on_destroyed)));
  const WindowDesc& d = w->desc_;

  double inner_w = std::max(d.width, d.min_width.value_or(0));
  double inner_h = std::max(d.height, d.min_height.value_or(0));
  if (d.max_width) inner_w = std::min(inner_w, std::max(*d.max_width, d.min_width.value_or(0)));
  if (d.max_height) inner_h = std::min(inner_h, std::max(*d.max_height, d.min_height.value_or(0)));
  p::Rect frame{0, 0, inner_w, inner_h + w->titlebar_height()};

  auto screens = p::desktop().screens();
  auto pi = p::primary_index(screens);
  p::Rect primary = pi ? screens[*pi].frame : p::Rect{};
  p::Rect primary_visible = pi ? screens[*pi].visible_frame : p::Rect{};
  if (d.x && d.y) {
    frame.x = *d.x;
    frame.y = *d.y;
  } else if (d.center) {
    frame.x = primary.x + (primary.width - frame.width) / 2;
    frame.y = primary.y + (primary.height - frame.height) / 2;
  } else {
    // Where the system puts new windows: the top-left of the primary screen's visible area.
    frame.x = primary_visible.x;
    frame.y = primary_visible.y;
  }

  p::NativeWindowInit init;
  init.label = d.label;
  init.title = d.title;
  init.frame = frame;
  if (d.decorations) {
    init.style_mask = p::STYLE_TITLED | (d.closable ? p::STYLE_CLOSABLE : 0) |
                      (d.minimizable ? p::STYLE_MINIATURIZABLE : 0);
    if (d.title_bar_style != TitleBarStyle::Visible) init.style_mask |= p::STYLE_FULL_SIZE_CONTENT_VIEW;
  }
  if (d.resizable) init.style_mask |= p::STYLE_RESIZABLE;
  init.level = d.always_on_top ? 3 : 0;  // floating level
  init.visible = d.visible;
  init.key = d.visible && d.focus && d.focusable;
  init.has_titlebar_buttons = d.decorations;

  auto native = p::desktop().create_window(init);
  if (d.content_protected) native->set_sharing_type(0);
  if (init.key) p::desktop().activate_app();
  w->native_ = native;
  std::weak_ptr<Window> weak = w;
  native->set_observer([weak](const p::NativeWindowEvent& ev) {
    if (auto self = weak.lock()) self->observe(ev);
  });
  return w;
}

// -- helpers ------------------------------------------------------------------------

std::shared_ptr<p::NativeWindow> Window::live() const {
  std::lock_guard lock(mu_);
  return native_;
}

std::string Window::closed_error() const { return fmt::format("window `{}` was closed", desc_.label); }

Result<std::shared_ptr<p::NativeWindow>> Window::native() const {
  if (auto n = live()) return n;
  return fail(closed_error());
}

bool Window::is_closed() const { return live() == nullptr; }

#define KORVALE_NATIVE_OR_FAIL(n) \
  auto n = live();                \
  if (!n) return fail(closed_error())

bool Window::is_visible() const {
  auto n = live();
  return n && n->is_visible();
}

Result<bool> Window::is_focused() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return n->is_key_window();
}

Result<bool> Window::is_fullscreen() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return n->is_fullscreen();
}

Result<void> Window::show() {
  KORVALE_NATIVE_OR_FAIL(n);
  n->order_front_regardless();
  return {};
}

Result<void> Window::hide() {
  KORVALE_NATIVE_OR_FAIL(n);
  n->order_out();
  return {};
}

Result<void> Window::set_focus() {
  KORVALE_NATIVE_OR_FAIL(n);
  p::desktop().activate_app();
  n->make_key_and_order_front();
  return {};
}

Result<void> Window::set_fullscreen(bool fullscreen) {
  KORVALE_NATIVE_OR_FAIL(n);
  n->set_fullscreen(fullscreen);
  return {};
}

Result<std::string> Window::title() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return n->title();
}

Result<void> Window::set_title(std::string title) {
  KORVALE_NATIVE_OR_FAIL(n);
  n->set_title(std::move(title));
  return {};
}

Result<void> Window::set_ignore_cursor_events(bool ignore) {
  KORVALE_NATIVE_OR_FAIL(n);
  n->set_ignores_mouse_events(ignore);
  return {};
}

// -- geometry -----------------------------------------------------------------------

Result<double> Window::scale_factor() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return p::scale_for_rect(p::desktop().screens(), n->frame());
}

Result<PhysicalPosition> Window::outer_position() const {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  double s = p::scale_for_rect(p::desktop().screens(), f);
  return PhysicalPosition{to_i32(f.x * s), to_i32(f.y * s)};
}

Result<PhysicalPosition> Window::inner_position() const {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  double s = p::scale_for_rect(p::desktop().screens(), f);
  return PhysicalPosition{to_i32(f.x * s), to_i32((f.y + titlebar_height()) * s)};
}

Result<PhysicalSize> Window::outer_size() const {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  double s = p::scale_for_rect(p::desktop().screens(), f);
  return PhysicalSize{to_u32(f.width * s), to_u32(f.height * s)};
}

Result<PhysicalSize> Window::inner_size() const {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  double s = p::scale_for_rect(p::desktop().screens(), f);
  return PhysicalSize{to_u32(f.width * s), to_u32(std::max(0.0, f.height - titlebar_height()) * s)};
}

Result<void> Window::set_position(Position pos) {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  if (auto* l = std::get_if<LogicalPosition>(&pos)) {
    if (!std::isfinite(l->x) || !std::isfinite(l->y)) return fail("position must be finite");
    f.x = l->x;
    f.y = l->y;
  } else {
    auto ph = std::get<PhysicalPosition>(pos);
    auto screens = p::desktop().screens();
    auto lp = p::to_logical(screens, {double(ph.x), double(ph.y)}, p::scale_for_rect(screens, f));
    f.x = lp.x;
    f.y = lp.y;
  }
  n->set_frame(f);
  return {};
}

Result<void> Window::set_size(Size size) {
  KORVALE_NATIVE_OR_FAIL(n);
  auto f = n->frame();
  double w, h;
  if (auto* l = std::get_if<LogicalSize>(&size)) {
    w = l->width;
    h = l->height;
  } else {
    auto ph = std::get<PhysicalSize>(size);
    double s = p::scale_for_rect(p::desktop().screens(), f);
    w = ph.width / s;
    h = ph.height / s;
  }
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) return fail("size must be finite and not negative");
  if (auto m = min_size()) {
    w = std::max(w, m->width);
    h = std::max(h, m->height);
  }
  f.width = w;
  f.height = h + titlebar_height();
  n->set_frame(f);
  return {};
}

std::optional<LogicalSize> Window::min_size() const {
  std::lock_guard lock(mu_);
  return min_size_;
}

Result<void> Window::set_min_size(std::optional<Size> size) {
  KORVALE_NATIVE_OR_FAIL(n);
  std::optional<LogicalSize> m;
  if (size) {
    if (auto* l = std::get_if<LogicalSize>(&*size)) {
      m = *l;
    } else {
      auto ph = std::get<PhysicalSize>(*size);
      double s = p::scale_for_rect(p::desktop().screens(), n->frame());
      m = LogicalSize{ph.width / s, ph.height / s};
    }
  }
  {
    std::lock_guard lock(mu_);
    min_size_ = m;
  }
  // A window smaller than its new minimum grows to it.
  auto f = n->frame();
  if (m && (f.width < m->width || f.height - titlebar_height() < m->height))
    return set_size(LogicalSize{f.width, f.height - titlebar_height()});
  return {};
}

Result<void> Window::center() {
  KORVALE_NATIVE_OR_FAIL(n);
  auto screens = p::desktop().screens();
  if (screens.empty()) return {};
  auto f = n->frame();
  const p::Screen* target = nullptr;
  for (const auto& s : screens)
    if (s.frame.contains(f.center())) {
      target = &s;
      break;
    }
  if (!target) target = &screens[*p::primary_index(screens)];
  f.x = target->frame.x + (target->frame.width - f.width) / 2;
  f.y = target->frame.y + (target->frame.height - f.height) / 2;
  n->set_frame(f);
  return {};
}

// -- monitors ----------------------------------------------------------------------------

Result<std::optional<Monitor>> Window::current_monitor() const {
  KORVALE_NATIVE_OR_FAIL(n);
  auto screens = p::desktop().screens();
  auto c = n->frame().center();
  for (const auto& s : screens)
    if (s.frame.contains(c)) return std::optional<Monitor>(monitor_from_screen(s));
  auto pi = p::primary_index(screens);
  if (!pi) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_from_screen(screens[*pi]));
}

Result<std::vector<Monitor>> Window::available_monitors() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return monitors_now();
}

Result<std::optional<Monitor>> Window::primary_monitor() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return primary_monitor_now();
}

Result<PhysicalPoint> Window::cursor_position() const {
  KORVALE_NATIVE_OR_FAIL(n);
  return cursor_position_now();
}

// -- closing and events ----------------------------------------------------------------

Result<void> Window::close() {
  if (is_closed()) return {};
  WindowEvent ev{WindowEvent::CloseRequested};
  fire(ev);
  if (ev.close_prevented) return {};
  return destroy();
}

Result<void> Window::destroy() {
  std::shared_ptr<p::NativeWindow> n;
  {
    std::lock_guard lock(mu_);
    n = std::move(native_);
    native_.reset();
  }
  if (!n) return {};
  n->set_observer(nullptr);
  n->order_out();
  WindowEvent ev{WindowEvent::Destroyed};
  fire(ev);
  if (on_destroyed_) on_destroyed_(desc_.label);
  return {};
}

WindowEventId Window::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mu_);
  WindowEventId id = next_handler_++;
  handlers_.emplace(id, std::move(handler));
  return id;
}

void Window::remove_window_event_handler(WindowEventId id) {
  std::lock_guard lock(mu_);
  handlers_.erase(id);
}

void Window::fire(WindowEvent& ev) {
  std::vector<WindowEventHandler> hs;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, h] : handlers_) hs.push_back(h);
  }
  for (auto& h : hs) h(ev);
}

void Window::observe(const p::NativeWindowEvent& ev) {
  switch (ev.kind) {
    case p::NativeWindowEvent::FrameChanged: {
      // A user resize below the minimum size snaps back to it.
      if (auto m = min_size(); m && ev.by_user) {
        double ih = ev.frame.height - titlebar_height();
        if (ev.frame.width < m->width || ih < m->height) {
          if (auto n = live()) {
            p::Rect f = ev.frame;
            f.width = std::max(f.width, m->width);
            f.height = std::max(ih, m->height) + titlebar_height();
            n->set_frame(f);
            return;
          }
        }
      }
      auto screens = p::desktop().screens();
      double s = p::scale_for_rect(screens, ev.frame);
      if (ev.old_frame.x != ev.frame.x || ev.old_frame.y != ev.frame.y ||
          p::scale_for_rect(screens, ev.old_frame) != s) {
        WindowEvent e{WindowEvent::Moved};
        e.position = {to_i32(ev.frame.x * s), to_i32(ev.frame.y * s)};
        fire(e);
      }
      if (ev.old_frame.width != ev.frame.width || ev.old_frame.height != ev.frame.height) {
        WindowEvent e{WindowEvent::Resized};
        e.size = {to_u32(ev.frame.width * s), to_u32(std::max(0.0, ev.frame.height - titlebar_height()) * s)};
        fire(e);
      }
      break;
    }
    case p::NativeWindowEvent::KeyChanged: {
      WindowEvent e{WindowEvent::Focused};
      e.focused = ev.key;
      fire(e);
      break;
    }
    case p::NativeWindowEvent::CloseClicked:
      (void)close();
      break;
  }
}

}  // namespace korvale::fw
