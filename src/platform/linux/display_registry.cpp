#include "platform/display_registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/testing.hpp"

namespace korvale::platform::displays {

namespace {

struct Registry {
  std::mutex mu;
  bool available = true, refuse_creation = false, refuse_settings = false;
  bool fail_begin = false, fail_origin = false, fail_complete = false;
  std::uint32_t next_id = 0x1000;
  std::map<std::uint32_t, Screen> virtual_screens;  // applied ones, by id
  std::vector<int> options;
  std::uint64_t next_observer = 1;
  std::map<std::uint64_t, ReconfigurationObserver> observers;
};
Registry& registry() {
  static Registry r;
  return r;
}

void notify(std::uint32_t id, std::uint32_t flags) {
  std::vector<ReconfigurationObserver> observers;
  {
    std::lock_guard lock(registry().mu);
    for (auto& [_, o] : registry().observers) observers.push_back(o);
  }
  for (auto& o : observers) o(id, flags);
}

// The notices of one layout change, in order: (display id, flags).
std::vector<std::pair<std::uint32_t, std::uint32_t>> layout_notices(const std::vector<Screen>& before,
                                                                   const std::vector<Screen>& after) {
  auto find = [](const std::vector<Screen>& in, std::uint32_t id) -> const Screen* {
    for (const auto& s : in)
      if (s.id == id) return &s;
    return nullptr;
  };
  auto main_of = [](const std::vector<Screen>& in) -> std::uint32_t {
    auto i = primary_index(in);
    return i ? in[*i].id : 0;
  };
  const std::uint32_t old_main = main_of(before), new_main = main_of(after);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  auto tell = [&](std::uint32_t id, std::uint32_t flags) {
    out.emplace_back(id, kBegin);
    out.emplace_back(id, flags);
  };
  for (const auto& s : before)
    if (!find(after, s.id)) tell(s.id, kRemove);
  for (const auto& s : after) {
    const Screen* was = find(before, s.id);
    std::uint32_t flags = 0;
    if (!was) {
      flags = kAdd;
    } else {
      if (was->frame.x != s.frame.x || was->frame.y != s.frame.y) flags |= kMoved;
      if (was->frame.width != s.frame.width || was->frame.height != s.frame.height || was->scale != s.scale)
        flags |= kSetMode;
    }
    if (s.id == new_main && new_main != old_main) flags |= kSetMain;
    if (flags) tell(s.id, flags);
  }
  return out;
}

class HeadlessVirtualDisplay final : public VirtualDisplay {
 public:
  HeadlessVirtualDisplay(std::uint32_t id, VirtualDisplayDescriptor d) : id_(id), descriptor_(std::move(d)) {}
  ~HeadlessVirtualDisplay() override {
    bool was_listed;
    {
      std::lock_guard lock(registry().mu);
      was_listed = registry().virtual_screens.erase(id_) > 0;
    }
    if (was_listed) {
      notify(id_, kBegin);
      notify(id_, kRemove);
    }
  }
  std::uint32_t display_id() const override { return id_; }
  VirtualDisplayDescriptor descriptor() const override { return descriptor_; }
  bool apply_settings(bool /*hidpi*/, const std::vector<DisplayMode>& modes) override {
    if (modes.empty()) return false;
    bool added = false, resized = false;
    // Right of everything on screen, at the top.
    double right = 0;
    for (const auto& s : desktop().screens())
      if (s.id != id_) right = std::max(right, s.frame.x + s.frame.width);
    {
      std::lock_guard lock(registry().mu);
      if (registry().refuse_settings) return false;
      Screen s;
      s.id = id_;
      s.name = descriptor_.name;
      s.frame = Rect{right, 0, static_cast<double>(modes[0].width), static_cast<double>(modes[0].height)};
      s.visible_frame = s.frame;
      s.scale = 1;
      added = !registry().virtual_screens.contains(id_);
      auto it = registry().virtual_screens.find(id_);
      if (it != registry().virtual_screens.end()) {
        s.frame.x = it->second.frame.x, s.frame.y = it->second.frame.y;
        s.visible_frame = s.frame;
        resized = it->second.frame != s.frame;
      }
      registry().virtual_screens[id_] = s;
    }
    if (added || resized) {
      notify(id_, kBegin);
      notify(id_, added ? kAdd : kSetMode);
    }
    return true;
  }

 private:
  std::uint32_t id_;
  VirtualDisplayDescriptor descriptor_;
};

class HeadlessConfiguration final : public Configuration {
 public:
  bool configure_origin(std::uint32_t display_id, std::int32_t x, std::int32_t y) override {
    {
      std::lock_guard lock(registry().mu);
      if (registry().fail_origin) return false;
    }
    bool known = false;
    for (const auto& s : desktop().screens()) known = known || s.id == display_id;
    if (!known) return false;
    moves_[display_id] = Point{static_cast<double>(x), static_cast<double>(y)};
    return true;
  }
  bool complete(int option) override {
    std::vector<Screen> physical;
    {
      std::lock_guard lock(registry().mu);
      if (registry().fail_complete) return false;
      registry().options.push_back(option);
      for (auto& [id, s] : registry().virtual_screens)
        if (auto m = moves_.find(id); m != moves_.end()) s.frame.x = m->second.x, s.frame.y = m->second.y, s.visible_frame = s.frame;
    }
    // Physical screens move in the desktop model itself.
    bool any_physical = false;
    auto screens = desktop().screens();
    std::vector<Screen> base;
    for (auto s : screens) {
      if (is_virtual(s.id)) continue;
      if (auto m = moves_.find(s.id); m != moves_.end()) {
        const double dx = m->second.x - s.frame.x, dy = m->second.y - s.frame.y;
        s.frame.x += dx, s.frame.y += dy, s.visible_frame.x += dx, s.visible_frame.y += dy;
        any_physical = true;
      }
      base.push_back(s);
    }
    // The desktop model announces the physical screens' moves itself.
    if (any_physical) platform::testing::set_screens(base);
    for (const auto& [id, _] : moves_) {
      if (!is_virtual(id)) continue;
      notify(id, kBegin);
      notify(id, kMoved);
    }
    return true;
  }

 private:
  static bool is_virtual(std::uint32_t id) {
    std::lock_guard lock(registry().mu);
    return registry().virtual_screens.contains(id);
  }
  std::map<std::uint32_t, Point> moves_;
};

}  // namespace

std::uint32_t main_display_id() {
  auto screens = desktop().screens();
  auto i = primary_index(screens);
  return i ? screens[*i].id : 0;
}

std::uint64_t add_reconfiguration_observer(ReconfigurationObserver observer) {
  std::lock_guard lock(registry().mu);
  auto id = registry().next_observer++;
  registry().observers[id] = std::move(observer);
  return id;
}
void remove_reconfiguration_observer(std::uint64_t id) {
  std::lock_guard lock(registry().mu);
  registry().observers.erase(id);
}

bool virtual_displays_available() {
  std::lock_guard lock(registry().mu);
  return registry().available;
}

std::unique_ptr<VirtualDisplay> create_virtual_display(const VirtualDisplayDescriptor& descriptor) {
  std::lock_guard lock(registry().mu);
  if (!registry().available || registry().refuse_creation) return nullptr;
  return std::make_unique<HeadlessVirtualDisplay>(registry().next_id++, descriptor);
}

std::unique_ptr<Configuration> begin_configuration() {
  std::lock_guard lock(registry().mu);
  if (registry().fail_begin) return nullptr;
  return std::make_unique<HeadlessConfiguration>();
}

namespace testing {
void reset() {
  std::lock_guard lock(registry().mu);
  auto& r = registry();
  r.available = true;
  r.refuse_creation = r.refuse_settings = r.fail_begin = r.fail_origin = r.fail_complete = false;
  r.virtual_screens.clear();
  r.options.clear();
}
void set_available(bool available) {
  std::lock_guard lock(registry().mu);
  registry().available = available;
}
void refuse_creation(bool refuse) {
  std::lock_guard lock(registry().mu);
  registry().refuse_creation = refuse;
}
void refuse_settings(bool refuse) {
  std::lock_guard lock(registry().mu);
  registry().refuse_settings = refuse;
}
void fail_begin(bool fail) {
  std::lock_guard lock(registry().mu);
  registry().fail_begin = fail;
}
void fail_origin(bool fail) {
  std::lock_guard lock(registry().mu);
  registry().fail_origin = fail;
}
void fail_complete(bool fail) {
  std::lock_guard lock(registry().mu);
  registry().fail_complete = fail;
}
std::vector<int> completion_options() {
  std::lock_guard lock(registry().mu);
  return registry().options;
}
}  // namespace testing

namespace detail {
std::vector<Screen> virtual_screens() {
  std::lock_guard lock(registry().mu);
  std::vector<Screen> out;
  for (const auto& [_, s] : registry().virtual_screens) out.push_back(s);
  return out;
}

void announce_layout_change(const std::vector<Screen>& before, const std::vector<Screen>& after) {
  for (const auto& [id, flags] : layout_notices(before, after)) notify(id, flags);
}

}  // namespace detail

}  // namespace korvale::platform::displays
