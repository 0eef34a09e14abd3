// The Linux desktop: a deterministic model of screens, pointer, windows and
// status items. Native windows record every call made on them so tests can
// read back what the program did. See platform/desktop.hpp and testing.hpp.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "platform/desktop.hpp"
#include "platform/display_registry.hpp"
#include "platform/testing.hpp"
#include "util/log.hpp"

namespace korvale::platform {

namespace {

std::string fmt_rect(const Rect& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.width, r.height); }

class HeadlessDesktop;
HeadlessDesktop& headless();

// -- Native window ---------------------------------------------------------------

class RecordedWindow final : public NativeWindow, public std::enable_shared_from_this<RecordedWindow> {
 public:
  explicit RecordedWindow(const NativeWindowInit& init)
      : label_(init.label), title_(init.title), frame_(init.frame), style_(init.style_mask), level_(init.level),
        visible_(init.visible), key_(init.visible && init.key) {
    content_ = {0, 0, frame_.width, frame_.height};
    if (init.has_titlebar_buttons) buttons_ = std::map<TitlebarButton, bool>{
        {TitlebarButton::Close, false}, {TitlebarButton::Miniaturize, false}, {TitlebarButton::Zoom, false}};
  }

  std::string label() const override { return label_; }

  std::string class_name() const override { return get(cls_); }
  std::string set_class_name(std::string cls) override {
    std::lock_guard lock(mu_);
    journal_.push_back("object_setClass " + cls);
    return std::exchange(cls_, std::move(cls));
  }
  uint64_t style_mask() const override { return get(style_); }
  void set_style_mask(uint64_t m) override { put(style_, m, fmt::format("setStyleMask {:#x}", m)); }
  int64_t level() const override { return get(level_); }
  void set_level(int64_t l) override { put(level_, l, fmt::format("setLevel {}", l)); }
  uint64_t collection_behavior() const override { return get(behavior_); }
  void set_collection_behavior(uint64_t b) override {
    put(behavior_, b, fmt::format("setCollectionBehavior {:#x}", b));
  }
  bool ignores_mouse_events() const override { return get(ignores_mouse_); }
  void set_ignores_mouse_events(bool v) override {
    put(ignores_mouse_, v, fmt::format("setIgnoresMouseEvents {}", v));
  }
  int64_t sharing_type() const override { return get(sharing_); }
  void set_sharing_type(int64_t t) override { put(sharing_, t, fmt::format("setSharingType {}", t)); }
  bool hides_on_deactivate() const override { return get(hides_on_deactivate_); }
  void set_hides_on_deactivate(bool v) override {
    put(hides_on_deactivate_, v, fmt::format("setHidesOnDeactivate {}", v));
  }
  std::optional<Toolbar> toolbar() const override { return get(toolbar_); }
  void set_toolbar(std::optional<Toolbar> t) override {
    std::string entry = t ? fmt::format("setToolbar {} customizable={}", t->identifier, t->allows_user_customization)
                          : std::string("setToolbar nil");
    put(toolbar_, std::move(t), std::move(entry));
  }
  void set_toolbar_visible(bool v) override {
    std::lock_guard lock(mu_);
    if (!toolbar_) return;
    journal_.push_back(fmt::format("toolbar setVisible {}", v));
    toolbar_->visible = v;
  }
  int64_t toolbar_style() const override { return get(toolbar_style_); }
  void set_toolbar_style(int64_t s) override { put(toolbar_style_, s, fmt::format("setToolbarStyle {}", s)); }
  std::optional<bool> titlebar_button_hidden(TitlebarButton b) const override {
    std::lock_guard lock(mu_);
    if (!buttons_) return std::nullopt;
    return buttons_->at(b);
  }
  void set_titlebar_button_hidden(TitlebarButton b, bool hidden) override {
    std::lock_guard lock(mu_);
    if (!buttons_) return;  // no such button: a message to nil
    (*buttons_)[b] = hidden;
    journal_.push_back(fmt::format("button {} setHidden {}", static_cast<int>(b), hidden));
  }
  bool element_fullscreen_enabled() const override { return get(element_fullscreen_); }
  void set_element_fullscreen_enabled(bool v) override {
    put(element_fullscreen_, v, fmt::format("fullScreenEnabled {}", v));
  }

  Rect frame() const override { return get(frame_); }
  void set_frame(const Rect& r) override { change_frame(r, "setFrame"); }
  Rect content_view_frame() const override { return get(content_); }
  void set_content_view_frame(const Rect& r) override { put(content_, r, "contentView setFrame " + fmt_rect(r)); }
  std::string title() const override { return get(title_); }
  void set_title(std::string t) override { put(title_, std::move(t), "setTitle"); }

  bool is_visible() const override { return get(visible_); }
  void order_front_regardless() override { put(visible_, true, "orderFrontRegardless"); }
  void make_key_and_order_front() override;
  void order_out() override {
    bool was_key;
    {
      std::lock_guard lock(mu_);
      journal_.push_back("orderOut");
      visible_ = false;
      was_key = std::exchange(key_, false);
    }
    if (was_key) notify({NativeWindowEvent::KeyChanged, {}, {}, false});
  }
  bool is_key_window() const override { return get(key_); }
  void resign_key() override {
    bool was_key;
    {
      std::lock_guard lock(mu_);
      was_key = std::exchange(key_, false);
      if (was_key) journal_.push_back("resignKeyWindow");
    }
    if (was_key) notify({NativeWindowEvent::KeyChanged, {}, {}, false});
  }
  bool is_fullscreen() const override { return get(fullscreen_); }
  void set_fullscreen(bool fs) override;

  void set_observer(NativeWindowObserver o) override {
    std::lock_guard lock(mu_);
    observer_ = std::move(o);
  }

  // Testing access.
  std::vector<std::string> journal() const {
    std::lock_guard lock(mu_);
    return journal_.list();
  }
  void clear_journal() {
    std::lock_guard lock(mu_);
    journal_.clear();
  }
  void click_close() { notify({NativeWindowEvent::CloseClicked, {}, {}, false}); }
  void change_frame(const Rect& r, std::string_view what, bool by_user = false) {
    Rect old;
    {
      std::lock_guard lock(mu_);
      journal_.push_back(fmt::format("{} {}", what, fmt_rect(r)));
      old = std::exchange(frame_, r);
    }
    if (!(old == r)) notify({NativeWindowEvent::FrameChanged, old, r, false, by_user});
  }

 private:
  template <class T>
  T get(const T& field) const {
    std::lock_guard lock(mu_);
    return field;
  }
  template <class T, class V>
  void put(T& field, V&& v, std::string entry) {
    std::lock_guard lock(mu_);
    journal_.push_back(std::move(entry));
    field = std::forward<V>(v);
  }
  void notify(const NativeWindowEvent& ev) {
    NativeWindowObserver o;
    {
      std::lock_guard lock(mu_);
      o = observer_;
    }
    if (o) o(ev);
  }

  mutable std::mutex mu_;
  const std::string label_;
  std::string title_;
  std::string cls_ = "NSWindow";
  Rect frame_;
  Rect content_;
  uint64_t style_;
  int64_t level_;
  uint64_t behavior_ = 0;
  bool ignores_mouse_ = false;
  int64_t sharing_ = 1;
  bool hides_on_deactivate_ = false;
  std::optional<Toolbar> toolbar_;
  int64_t toolbar_style_ = 0;
  std::optional<std::map<TitlebarButton, bool>> buttons_;
  bool element_fullscreen_ = true;
  bool visible_;
  bool key_;
  bool fullscreen_ = false;
  Rect frame_before_fullscreen_;
  NativeWindowObserver observer_;
  // The most recent native calls, oldest first; bounded so that a long-lived
  // window does not grow its record without end.
  class Journal {
   public:
    static constexpr size_t kLimit = 1024;
    void push_back(std::string entry) {
      if (entries_.size() == kLimit) entries_.pop_front();
      entries_.push_back(std::move(entry));
    }
    void clear() { entries_.clear(); }
    std::vector<std::string> list() const { return {entries_.begin(), entries_.end()}; }

   private:
    std::deque<std::string> entries_;
  };
  Journal journal_;
};

// -- Status item -------------------------------------------------------------------

class RecordedStatusItem final : public StatusItem {
 public:
  RecordedStatusItem(std::string id, size_t slot) : id_(std::move(id)), slot_(slot) {}
  std::string id() const override { return id_; }
  std::optional<Image> image() const override {
    std::lock_guard lock(mu_);
    return image_;
  }
  void set_image(std::optional<Image> image) override {
    std::lock_guard lock(mu_);
    image_ = std::move(image);
  }
  std::optional<std::string> tooltip() const override {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  void set_tooltip(std::optional<std::string> t) override {
    std::lock_guard lock(mu_);
    tooltip_ = std::move(t);
  }
  Rect frame() const override;
  void set_handler(StatusItemHandler h) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  void deliver(const StatusItemEvent& ev) {
    StatusItemHandler h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    if (h) h(ev);
  }

 private:
  mutable std::mutex mu_;
  const std::string id_;
  const size_t slot_;
  std::optional<Image> image_;
  std::optional<std::string> tooltip_;
  StatusItemHandler handler_;
};

// -- Desktop -------------------------------------------------------------------------

constexpr double MENU_BAR_HEIGHT = 24;
constexpr double STATUS_ITEM_WIDTH = 24;

class HeadlessDesktop final : public Desktop {
 public:
  HeadlessDesktop() {
    reset_state();
    if (const char* env = std::getenv("KORVALE_SCREEN_LAYOUT"); env && *env) {
      auto layout = parse_layout_text(env);
      if (layout)
        apply_layout(*layout);
      else
        util::logf("platform", "KORVALE_SCREEN_LAYOUT ignored: {}", layout.error());
    }
  }

  std::vector<Screen> screens() const override {
    std::vector<Screen> out;
    {
      std::lock_guard lock(mu_);
      out = screens_;
    }
    return with_virtual(std::move(out));
  }
  std::expected<std::vector<Screen>, int32_t> display_list() const override {
    std::vector<Screen> out;
    {
      std::lock_guard lock(mu_);
      if (display_error_) return std::unexpected(*display_error_);
      out = screens_;
    }
    return with_virtual(std::move(out));
  }
  // The virtual displays follow the attached screens, numbered after them.
  static std::vector<Screen> with_virtual(std::vector<Screen> screens) {
    for (auto s : displays::detail::virtual_screens()) {
      s.ordinal = static_cast<uint32_t>(screens.size() + 1);
      screens.push_back(std::move(s));
    }
    return screens;
  }
  Point pointer() const override {
    std::lock_guard lock(mu_);
    return pointer_;
  }
  void warp_pointer(Point p) override {
    std::lock_guard lock(mu_);
    pointer_ = p;
  }
  std::optional<std::vector<WindowInfo>> window_list() const override {
    std::lock_guard lock(mu_);
    return window_list_;
  }
  std::optional<MouseMonitorId> add_global_mouse_monitor(uint64_t mask,
                                                         std::function<void(const MouseEvent&)> handler) override {
    std::lock_guard lock(mu_);
    if (refuse_monitors_ || !handler) return std::nullopt;
    MouseMonitorId id = next_monitor_++;
    monitors_.emplace(id, std::make_pair(mask, std::move(handler)));
    return id;
  }
  void remove_global_mouse_monitor(MouseMonitorId id) override {
    std::lock_guard lock(mu_);
    monitors_.erase(id);
  }
  CursorShape cursor() const override {
    std::lock_guard lock(mu_);
    return cursor_;
  }
  void set_cursor(CursorShape c) override {
    std::lock_guard lock(mu_);
    cursor_ = c;
  }
  bool app_active() const override {
    std::lock_guard lock(mu_);
    return active_;
  }
  void activate_app() override {
    std::lock_guard lock(mu_);
    active_ = true;
  }

  std::shared_ptr<NativeWindow> create_window(const NativeWindowInit& init) override {
    auto w = std::make_shared<RecordedWindow>(init);
    // The window is asked before the desktop lock: a window never runs under
    // the desktop's lock, nor the desktop under a window's.
    const bool key = w->is_key_window();
    std::vector<std::shared_ptr<RecordedWindow>> others;
    {
      std::lock_guard lock(mu_);
      std::erase_if(windows_, [](auto& wp) { return wp.expired(); });
      if (key)
        for (auto& wp : windows_)
          if (auto o = wp.lock()) others.push_back(o);
      windows_.push_back(w);
    }
    for (auto& o : others) o->resign_key();
    return w;
  }
  std::shared_ptr<StatusItem> create_status_item(const std::string& id) override {
    std::lock_guard lock(mu_);
    std::erase_if(items_, [](auto& wp) { return wp.expired(); });
    auto item = std::make_shared<RecordedStatusItem>(id, items_.size());
    items_.push_back(item);
    return item;
  }

  // -- model internals used by windows, items and the testing hooks ----------

  void reset_state() {
    std::lock_guard lock(mu_);
    screens_ = testing::default_layout().screens;
    pointer_ = {0, 0};
    window_list_ = std::vector<WindowInfo>{};
    display_error_.reset();
    monitors_.clear();
    refuse_monitors_ = false;
    cursor_ = CursorShape::Arrow;
    active_ = true;
  }
  // Answers the screens before and after.
  std::pair<std::vector<Screen>, std::vector<Screen>> apply_layout(const Layout& layout) {
    std::lock_guard lock(mu_);
    auto before = std::exchange(screens_, layout.screens);
    for (size_t i = 0; i < screens_.size(); ++i) screens_[i].ordinal = static_cast<uint32_t>(i + 1);
    if (layout.pointer) pointer_ = *layout.pointer;
    return {std::move(before), screens_};
  }
  // A layout change as the system makes it: the display registry's
  // reconfiguration observers hear of every screen that changed.
  void change_layout(const Layout& layout) {
    auto [before, after] = apply_layout(layout);
    displays::detail::announce_layout_change(before, after);
  }
  void set_window_list(std::optional<std::vector<WindowInfo>> l) {
    std::lock_guard lock(mu_);
    window_list_ = std::move(l);
  }
  void set_display_error(std::optional<int32_t> e) {
    std::lock_guard lock(mu_);
    display_error_ = e;
  }
  void set_refuse_monitors(bool r) {
    std::lock_guard lock(mu_);
    refuse_monitors_ = r;
  }
  size_t monitor_count() const {
    std::lock_guard lock(mu_);
    return monitors_.size();
  }
  size_t post_mouse(const MouseEvent& ev) {
    std::vector<std::function<void(const MouseEvent&)>> targets;
    {
      std::lock_guard lock(mu_);
      uint64_t bit = uint64_t{1} << static_cast<uint32_t>(ev.type);
      for (auto& [id, m] : monitors_)
        if (m.first & bit) targets.push_back(m.second);
    }
    for (auto& t : targets) t(ev);
    return targets.size();
  }
  void deactivate() {
    {
      std::lock_guard lock(mu_);
      active_ = false;
    }
    for (auto& w : live_windows()) w->resign_key();
  }
  std::vector<std::shared_ptr<RecordedWindow>> live_windows() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<RecordedWindow>> out;
    for (auto& wp : windows_)
      if (auto w = wp.lock()) out.push_back(std::move(w));
    return out;
  }
  std::shared_ptr<RecordedStatusItem> find_item(const std::string& id) const {
    std::lock_guard lock(mu_);
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
      if (auto item = it->lock(); item && item->id() == id) return item;
    return nullptr;
  }
  Rect primary_frame() const {
    std::lock_guard lock(mu_);
    auto i = primary_index(screens_);
    return i ? screens_[*i].frame : Rect{};
  }

 private:
  mutable std::mutex mu_;
  std::vector<Screen> screens_;
  Point pointer_;
  std::optional<std::vector<WindowInfo>> window_list_;
  std::optional<int32_t> display_error_;
  std::map<MouseMonitorId, std::pair<uint64_t, std::function<void(const MouseEvent&)>>> monitors_;
  MouseMonitorId next_monitor_ = 1;
  bool refuse_monitors_ = false;
  CursorShape cursor_ = CursorShape::Arrow;
  bool active_ = true;
  std::vector<std::weak_ptr<RecordedWindow>> windows_;
  std::vector<std::weak_ptr<RecordedStatusItem>> items_;
};

HeadlessDesktop& headless() {
  // Never destroyed: windows and items may outlive static destruction order.
  static HeadlessDesktop* d = new HeadlessDesktop();
  return *d;
}

void RecordedWindow::make_key_and_order_front() {
  bool became_key;
  {
    std::lock_guard lock(mu_);
    journal_.push_back("makeKeyAndOrderFront");
    visible_ = true;
    became_key = !std::exchange(key_, true);
  }
  for (auto& o : headless().live_windows())
    if (o.get() != this) o->resign_key();
  if (became_key) notify({NativeWindowEvent::KeyChanged, {}, {}, true});
}

void RecordedWindow::set_fullscreen(bool fs) {
  Rect target;
  const auto screens = headless().screens();  // outside this window's lock
  {
    std::lock_guard lock(mu_);
    if (fullscreen_ == fs) return;
    journal_.push_back(fmt::format("toggleFullScreen {}", fs));
    fullscreen_ = fs;
    if (fs) {
      frame_before_fullscreen_ = frame_;
      target = frame_;
      for (const auto& s : screens)
        if (s.frame.contains(frame_.center())) target = s.frame;
      if (target == frame_ && !screens.empty()) target = screens[*primary_index(screens)].frame;
    } else {
      target = frame_before_fullscreen_;
    }
  }
  change_frame(target, "fullscreen frame");
}

Rect RecordedStatusItem::frame() const {
  Rect p = headless().primary_frame();
  double x = p.x + p.width - 120 - STATUS_ITEM_WIDTH * static_cast<double>(slot_ + 1);
  return {x, p.y, STATUS_ITEM_WIDTH, MENU_BAR_HEIGHT};
}

RecordedWindow* recorded(const NativeWindow& w) {
  return const_cast<RecordedWindow*>(dynamic_cast<const RecordedWindow*>(&w));
}

}  // namespace

Desktop& desktop() { return headless(); }

// -- testing hooks -------------------------------------------------------------------

namespace testing {

Layout default_layout() {
  Screen s;
  s.id = 1;
  s.ordinal = 1;
  s.name = "Display 1";
  s.frame = {0, 0, 1920, 1080};
  s.visible_frame = s.frame;
  s.scale = 1;
  return Layout{{s}, Point{0, 0}};
}

void reset() { headless().reset_state(); }

void set_screens(std::vector<Screen> screens) { headless().change_layout(Layout{std::move(screens), std::nullopt}); }
void set_layout(const Layout& layout) { headless().change_layout(layout); }
Result<void> set_layout_json(const Json& doc) {
  auto l = parse_layout(doc);
  if (!l) return fail(l.error());
  headless().change_layout(*l);
  return {};
}
Result<void> set_layout_text(std::string_view text) {
  auto l = parse_layout_text(text);
  if (!l) return fail(l.error());
  headless().change_layout(*l);
  return {};
}
void set_pointer(Point p) { headless().warp_pointer(p); }
void set_window_list(std::optional<std::vector<WindowInfo>> w) { headless().set_window_list(std::move(w)); }
void fail_display_list(std::optional<int32_t> code) { headless().set_display_error(code); }
size_t post_global_mouse_event(const MouseEvent& ev) { return headless().post_mouse(ev); }
size_t global_mouse_monitor_count() { return headless().monitor_count(); }
void refuse_global_mouse_monitors(bool r) { headless().set_refuse_monitors(r); }
void activate_other_application() { headless().deactivate(); }

std::shared_ptr<StatusItem> status_item(const std::string& id) { return headless().find_item(id); }

bool click_status_item(const std::string& id, MouseButton button, MouseButtonState state, std::optional<Point> at) {
  auto item = headless().find_item(id);
  if (!item) return false;
  StatusItemEvent ev;
  ev.kind = StatusItemEvent::Click;
  ev.button = button;
  ev.state = state;
  ev.frame = item->frame();
  ev.location = at.value_or(ev.frame.center());
  headless().warp_pointer(ev.location);
  item->deliver(ev);
  return true;
}

bool send_status_item_event(const std::string& id, StatusItemEvent ev) {
  auto item = headless().find_item(id);
  if (!item) return false;
  ev.frame = item->frame();
  item->deliver(ev);
  return true;
}

std::vector<std::shared_ptr<NativeWindow>> native_windows() {
  std::vector<std::shared_ptr<NativeWindow>> out;
  for (auto& w : headless().live_windows()) out.push_back(w);
  return out;
}

std::shared_ptr<NativeWindow> native_window(const std::string& label) {
  auto all = headless().live_windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->label() == label) return *it;
  return nullptr;
}

std::vector<std::string> journal(const NativeWindow& w) {
  auto* r = recorded(w);
  return r ? r->journal() : std::vector<std::string>{};
}
void clear_journal(const NativeWindow& w) {
  if (auto* r = recorded(w)) r->clear_journal();
}
void user_set_frame(NativeWindow& w, const Rect& frame) {
  if (auto* r = recorded(w)) r->change_frame(frame, "user frame", true);
}
void user_click_close(NativeWindow& w) {
  if (auto* r = recorded(w)) r->click_close();
}

}  // namespace testing

}  // namespace korvale::platform
