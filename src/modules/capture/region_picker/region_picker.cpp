#include "modules/capture/region_picker/region_picker.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "platform/display_map/display_map.hpp"
#include "modules/ui/native_window/native_window.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"
#include "util/numeric.hpp"

namespace korvale::region_picker {

namespace {

constexpr const char* AREA = "region-picker";
constexpr auto CREATE_SETTLE = std::chrono::milliseconds(250);
constexpr const char* PICKER_TITLE = "Korvale \u2014 select region";

// Takes the pending pick out (when `id` is given, only that pick).
std::optional<Pending> take_pending(RegionPickerState& state, std::optional<uint64_t> id = std::nullopt) {
  std::lock_guard lock(state.mu);
  if (!state.pending || (id && state.pending->id != *id)) return std::nullopt;
  std::optional<Pending> out = std::move(state.pending);
  state.pending.reset();
  return out;
}

// Cancels the pick `id` if it is still pending (an abandoned or closed pick).
void abandon(const fw::AppHandle& app, uint64_t id) {
  auto st = app.state<RegionPickerState>();
  if (!st) return;
  auto taken = take_pending(st->get(), id);
  if (!taken) return;
  hide_all_pickers(app, taken->labels);
}

// Makes sure the picker for monitor `index` exists, sits on that monitor and
// floats as a panel. Answers whether it was created now.
Result<bool> arrange_picker(const fw::AppHandle& app, const fw::Window& first, size_t index,
                            const fw::Monitor& m, const std::string& label) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  const double lx = m.position.x / s, ly = m.position.y / s;
  const double lw = m.size.width / s, lh = m.size.height / s;

  bool created = false;
  auto window = app.window(label);
  if (!window) {
    // Further pickers copy the first picker's window properties.
    fw::WindowDesc desc = first.desc();
    desc.label = label;
    desc.url = "index.html";
    desc.title = PICKER_TITLE;
    desc.width = lw;
    desc.height = lh;
    desc.x = lx;
    desc.y = ly;
    desc.center = false;
    desc.visible = false;
    desc.focus = false;
    desc.min_width = desc.min_height = desc.max_width = desc.max_height = std::nullopt;
    auto built = app.build_window(std::move(desc));
    if (!built) return fail(fmt::format("create {}: {}", label, built.error()));
    window = *built;
    created = true;
  }
  if (index >= 1) {
    if (auto r = window_effects::window_set_panel_mode(app, label, true); !r)
      util::logf(AREA, "make-panel {}: {}", label, r.error());
    if (auto r = window_effects::float_at_absolute_level(app, label, PICKER_LEVEL); !r)
      util::logf(AREA, "floats-over-fullscreen {}: {}", label, r.error());
  }
  if (auto r = native_window::set_panel_frame_logical(app, *window, lx, ly, lw, lh); !r)
    util::logf(AREA, "set_panel_frame_logical {}: {}", label, r.error());
  return created;
}

}  // namespace

Json Region::to_json() const {
  Json j;
  j["display"] = display ? Json(*display) : Json(nullptr);
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  return j;
}

std::string picker_label(size_t index) {
  if (index == 0) return std::string(PICKER_LABEL);
  return fmt::format("{}-{}", PICKER_LABEL, index);
}

Region region_between(double ax, double ay, double cx, double cy) {
  const double x1 = std::min(ax, cx), x2 = std::max(ax, cx);
  const double y1 = std::min(ay, cy), y2 = std::max(ay, cy);
  Region r;
  r.display = display_map::ordinal_containing((x1 + x2) * 0.5, (y1 + y2) * 0.5);
  r.x = util::round_i32(x1);
  r.y = util::round_i32(y1);
  r.width = util::round_u32(std::max(x2 - x1, 0.0));
  r.height = util::round_u32(std::max(y2 - y1, 0.0));
  return r;
}

// -- PickHandle -----------------------------------------------------------------

PickHandle::PickHandle(fw::AppHandle app, uint64_t id, fw::OneShotReceiver<std::optional<Region>> rx)
    : app_(std::move(app)), id_(id), rx_(std::move(rx)) {}

PickHandle::PickHandle(PickHandle&& other) noexcept
    : app_(std::move(other.app_)), id_(other.id_), rx_(other.rx_), done_(other.done_) {
  other.app_.reset();
  other.done_ = true;
}

PickHandle::~PickHandle() {
  if (app_ && !done_) abandon(*app_, id_);
}

Result<std::optional<Region>> PickHandle::wait() {
  if (!app_ || done_) return fail("region pick channel closed: channel closed");
  auto v = app_->block_on(rx_);
  done_ = true;
  if (v) return std::move(*v);
  // The sending end went away unanswered: forget the pick if still pending.
  abandon(*app_, id_);
  return fail("region pick channel closed: channel closed");
}

// -- pick -----------------------------------------------------------------------

Result<PickHandle> begin_pick(const fw::AppHandle& app) {
  auto st = app.state<RegionPickerState>();
  if (!st) return fail(st.error());
  RegionPickerState& state = st->get();
  auto [tx, rx] = fw::oneshot<std::optional<Region>>();

  auto first = app.window(PICKER_LABEL);
  if (!first) return fail(fmt::format("window {} not found", PICKER_LABEL));
  auto monitors = first->available_monitors();
  if (!monitors) return fail(fmt::format("available_monitors: {}", monitors.error()));
  if (monitors->empty()) return fail("no monitors available");

  std::vector<std::string> labels;
  for (size_t i = 0; i < monitors->size(); ++i) {
    std::string label = picker_label(i);
    auto created = arrange_picker(app, *first, i, (*monitors)[i], label);
    if (!created) return fail(created.error());
    labels.push_back(label);
    if (*created) std::this_thread::sleep_for(CREATE_SETTLE);
  }

  {
    std::lock_guard lock(state.mu);
    if (state.pending) return fail("a region pick is already in progress");
  }

  // Escape cancels; the handler holds no strong reference to the application.
  auto weak = app.downgrade();
  auto registered = register_escape(app, [weak] {
    auto a = weak.upgrade();
    if (!a) return;
    a->runtime().spawn_detached([app = *a] {
      if (auto s = app.state<RegionPickerState>()) region_pick_cancel(app, s->get());
    });
  });
  if (!registered) util::logf(AREA, "register Escape: {}", registered.error());

  for (auto& label : labels) {
    auto w = app.window(label);
    if (!w) continue;
    if (auto r = native_window::order_front_inactive(app, *w); !r)
      util::logf(AREA, "order_front_inactive {}: {}", label, r.error());
  }

  // The pick is published only once its windows are up: a complete or cancel
  // arriving at once then hides windows that are already shown, never ones
  // that are about to be.
  uint64_t id = 0;
  {
    std::lock_guard lock(state.mu);
    if (state.pending) return fail("a region pick is already in progress");
    id = state.next_id++;
    state.pending = Pending{std::move(tx), std::nullopt, labels, id};
  }
  return PickHandle(app, id, std::move(rx));
}

Result<std::optional<Region>> pick(const fw::AppHandle& app) {
  auto handle = begin_pick(app);
  if (!handle) return fail(handle.error());
  return handle->wait();
}

// -- Commands -------------------------------------------------------------------

void region_pick_anchor(const fw::AppHandle& app, RegionPickerState& state) {
  auto pos = native_window::global_cursor_position_logical(app);
  std::lock_guard lock(state.mu);
  if (!state.pending) return;
  if (pos)
    state.pending->anchor = std::make_pair(pos->x, pos->y);
  else
    state.pending->anchor.reset();
}

void region_pick_complete(const fw::AppHandle& app, RegionPickerState& state) {
  auto pos = native_window::global_cursor_position_logical(app);
  std::vector<std::string> labels;
  if (auto taken = take_pending(state)) {
    labels = std::move(taken->labels);
    if (taken->anchor && pos)
      taken->reply.send(region_between(taken->anchor->first, taken->anchor->second, pos->x, pos->y));
    else
      taken->reply.send(std::nullopt);
  }
  hide_all_pickers(app, labels);
}

void region_pick_cancel(const fw::AppHandle& app, RegionPickerState& state) {
  std::vector<std::string> labels;
  if (auto taken = take_pending(state)) {
    labels = std::move(taken->labels);
    taken->reply.send(std::nullopt);
  }
  hide_all_pickers(app, labels);
}

void hide_all_pickers(const fw::AppHandle& app, const std::vector<std::string>& labels) {
  for (auto& label : labels) {
    auto w = app.window(label);
    if (!w) continue;
    if (auto r = native_window::order_out_inactive(app, *w); !r)
      util::logf(AREA, "order_out_inactive {}: {}", label, r.error());
  }
  unregister_escape(app);
}

void ensure_pickers_hidden(const fw::AppHandle& app) {
  for (auto& w : app.windows()) {
    if (!w->label().starts_with(PICKER_LABEL)) continue;
    if (auto r = native_window::order_out_inactive(app, *w); !r)
      util::logf(AREA, "ensure hidden {}: {}", w->label(), r.error());
  }
}

}  // namespace korvale::region_picker
