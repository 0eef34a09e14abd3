#include "modules/remote/host_app.hpp"
#include "modules/remote/peer/display_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/display_map/display_map.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/display_events.hpp"
#include "modules/remote/status.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "platform/desktop.hpp"
#include "platform/display_registry.hpp"
#include "util/log.hpp"

namespace korvale::remote::displays {

namespace {

using protocol::DisplayMode;
using Time = std::chrono::steady_clock::time_point;

// One application's ordinal tables: the display of each slot and whether
// it streams.
struct Tables {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ORDINAL_TO_DISPLAY;
  std::vector<std::pair<std::uint32_t, bool>> ORDINAL_STREAMING;
};

// The running application's tables; null while there is none.
std::shared_ptr<Tables> tables() { return host_app::state<Tables>(); }

void log(const std::string& line) { util::log_raw(line); }

std::string mode_label(std::optional<DisplayMode> m) {
  if (!m) return "None";
  return fmt::format("Some({})", protocol::display_mode_label(*m));
}

std::string id_list(const std::vector<std::uint32_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::optional<display_map::Bounds> bounds_of(const std::vector<display_map::ActiveDisplay>& active,
                                            std::uint32_t display_id) {
  for (const auto& d : active)
    if (d.display_id == display_id) return d.bounds;
  return std::nullopt;
}

bool same_set(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return false;
  return std::ranges::all_of(a, [&](std::uint32_t id) { return std::ranges::find(b, id) != b.end(); });
}

Clock or_steady(Clock c) {
  if (c) return c;
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

DisplayManager::DisplayManager(fw::Sender<capture::Frame> frames_tx, fw::Sender<encoder::EncodedFrame> encoded_tx,
                               fw::Sender<capture::AudioChunk> audio_tx, bool follow, bool share, Clock clock)
    : follow_cursor(follow),
      share_audio(share),
      frames_tx_(std::move(frames_tx)),
      encoded_tx_(std::move(encoded_tx)),
      audio_tx_(std::move(audio_tx)),
      clock_(or_steady(std::move(clock))),
      last_cursor_poll_(clock_()) {}

DisplayManager::~DisplayManager() {
  for (auto& [_, slot] : slots_)
    if (slot.stream) slot.stream->stop();
}

Geometry DisplayManager::geometry_of(const Live& slot, DisplayMode mode) const {
  return geometry_for(slot.width, slot.height, mode, quality, canvas_);
}

void DisplayManager::publish_slots() const { publish(slots_, quality, canvas_); }

void DisplayManager::remove_slot(Slots::iterator it) {
  if (it->second.stream) it->second.stream->stop();
  slots_.erase(it);
}

Result<void> DisplayManager::start_all() {
  auto list = capture::shareable_displays();
  if (!list) return std::unexpected(list.error());
  for (std::size_t i = 0; i < list->size() && i < kMaxSlots; ++i) {
    const auto& d = (*list)[i];
    auto r = start_one(d, static_cast<std::uint32_t>(i), i == 0 ? DisplayMode::Focus : DisplayMode::Thumb, d.width,
                       d.height);
    if (!r) return r;
  }
  sync_audio_owner();
  return {};
}

Result<void> DisplayManager::start_one(const platform::capture::ShareableDisplay& display, std::uint32_t ordinal,
                                       DisplayMode mode, double width, double height) {
  const Geometry g = geometry_for(width, height, mode, quality, canvas_);
  const auto fps = static_cast<std::uint32_t>(std::max(g.fps, 1));
  auto stream = capture::start_display(display.display_id, ordinal, fps, g.width, g.height, frames_tx_, audio_tx_,
                                       false, false);
  if (!stream) return std::unexpected(stream.error());
  auto enc = encoder::Encoder::create(ordinal, g.width, g.height, fps, g.ceiling_bps, encoded_tx_);
  if (!enc) {
    (*stream)->stop();
    return std::unexpected(enc.error());
  }
  if (auto old = slots_.find(ordinal); old != slots_.end()) remove_slot(old);
  Live slot;
  slot.encoder = std::move(*enc);
  slot.stream = std::move(*stream);
  slot.width = width;
  slot.height = height;
  slot.capture_width = g.width;
  slot.capture_height = g.height;
  slot.display_id = display.display_id;
  slot.bitrate_bps = g.ceiling_bps;
  slot.fps = fps;
  slot.mode = mode;
  slots_.emplace(ordinal, std::move(slot));
  publish_slots();
  return {};
}

std::vector<protocol::DisplayInfo> DisplayManager::info() const {
  const auto active = display_map::active_displays();
  const auto main_id = platform::displays::main_display_id();
  std::vector<protocol::DisplayInfo> out;
  for (const auto& [ordinal, s] : slots_) {
    protocol::DisplayInfo d;
    d.ordinal = ordinal;
    d.display_id = s.display_id;
    d.width = s.width;
    d.height = s.height;
    if (auto b = bounds_of(active, s.display_id)) d.origin_x = b->x, d.origin_y = b->y;
    d.is_primary = s.display_id == main_id;
    d.is_virtual = virtual_display::is_virtual(s.display_id);
    d.mode = s.mode;
    d.capture_width = static_cast<std::uint32_t>(s.capture_width);
    d.capture_height = static_cast<std::uint32_t>(s.capture_height);
    d.fps = static_cast<std::int32_t>(s.fps);
    d.bitrate_bps = s.bitrate_bps;
    d.quality = quality;
    out.push_back(d);
  }
  return out;
}

protocol::HostMessage DisplayManager::displays_message() const {
  const auto flags = audio::flags();
  return protocol::host::Displays{info(), flags && flags->SHARING.load()};
}

std::vector<std::tuple<std::uint32_t, std::int32_t, std::int32_t>> DisplayManager::arrangement() const {
  const auto active = display_map::active_displays();
  std::vector<std::tuple<std::uint32_t, std::int32_t, std::int32_t>> out;
  for (const auto& [_, s] : slots_) {
    auto b = bounds_of(active, s.display_id);
    out.emplace_back(s.display_id, b ? trunc_i32(b->x) : 0, b ? trunc_i32(b->y) : 0);
  }
  std::ranges::sort(out);
  return out;
}

std::vector<std::uint32_t> DisplayManager::ordinals() const {
  std::vector<std::uint32_t> out;
  for (const auto& [o, _] : slots_) out.push_back(o);
  return out;
}

std::optional<std::uint32_t> DisplayManager::focused() const {
  for (const auto& [o, s] : slots_)
    if (s.mode == DisplayMode::Focus) return o;
  return std::nullopt;
}

Result<void> DisplayManager::retarget(std::uint32_t ordinal, DisplayMode mode) {
  auto it = slots_.find(ordinal);
  if (it == slots_.end()) return {};
  Live& s = it->second;
  const DisplayMode old = s.mode;
  s.mode = mode;
  if (mode == DisplayMode::Off) {
    s.stream->stop();
    publish_slots();
    return {};
  }
  if (old == DisplayMode::Off) s.stream->start();
  const Geometry g = geometry_of(s, mode);
  const auto fps = static_cast<std::uint32_t>(std::max(g.fps, 1));
  if (g.width == s.capture_width && g.height == s.capture_height && fps == s.fps) {
    s.bitrate_bps = std::min(g.ceiling_bps, s.bitrate_bps);
    auto r = s.encoder->set_average_bitrate(s.bitrate_bps);
    publish_slots();
    return r;
  }
  auto enc = encoder::Encoder::create(ordinal, g.width, g.height, fps, g.ceiling_bps, encoded_tx_);
  if (!enc) return std::unexpected(enc.error());
  s.encoder = std::move(*enc);
  s.capture_width = g.width;
  s.capture_height = g.height;
  s.fps = fps;
  s.bitrate_bps = g.ceiling_bps;
  auto r = s.stream->reconfigure(fps, g.width, g.height);
  if (!r) return r;
  publish_slots();
  return {};
}

Result<void> DisplayManager::set_mode(std::uint32_t ordinal, DisplayMode mode) {
  auto it = slots_.find(ordinal);
  std::optional<DisplayMode> current;
  if (it != slots_.end()) current = it->second.mode;
  if (current == mode) return {};
  if (mode == DisplayMode::Off || current == DisplayMode::Off)
    log(fmt::format("remote/displays: {} {} -> {}", ordinal, mode_label(current), protocol::display_mode_label(mode)));
  return retarget(ordinal, mode);
}

Result<bool> DisplayManager::focus(std::uint32_t ordinal) {
  auto it = slots_.find(ordinal);
  if (it == slots_.end() || it->second.mode == DisplayMode::Off || it->second.mode == DisplayMode::Focus) return false;
  std::vector<std::uint32_t> others;
  for (const auto& [o, s] : slots_)
    if (o != ordinal && s.mode == DisplayMode::Focus) others.push_back(o);
  for (auto o : others)
    if (auto r = set_mode(o, DisplayMode::Thumb); !r) return std::unexpected(r.error());
  if (auto r = set_mode(ordinal, DisplayMode::Focus); !r) return std::unexpected(r.error());
  return true;
}

Result<void> DisplayManager::ensure_focus() {
  if (focused()) return {};
  std::optional<std::uint32_t> pick;
  for (const auto& [o, s] : slots_)
    if (s.mode != DisplayMode::Off) {
      pick = o;
      break;
    }
  if (!pick) return {};
  log(fmt::format("remote/displays: nothing focused — promoting {}", *pick));
  if (auto r = set_mode(*pick, DisplayMode::Focus); !r) return r;
  session::push_to_viewer(protocol::host::FocusChanged{*pick});
  session::push_to_viewer(displays_message());
  return {};
}

void DisplayManager::announce_focus(std::uint32_t ordinal) {
  session::push_to_viewer(protocol::host::FocusChanged{ordinal});
  session::push_to_viewer(displays_message());
}

Result<void> DisplayManager::set_canvas(bool on) {
  if (on == canvas_) return {};
  canvas_ = on;
  Result<void> first;
  std::vector<std::uint32_t> thumbs;
  for (const auto& [o, s] : slots_)
    if (s.mode == DisplayMode::Thumb) thumbs.push_back(o);
  for (auto o : thumbs) {
    auto r = retarget(o, DisplayMode::Thumb);
    if (!r && first) first = r;
  }
  publish_slots();
  return first;
}

Result<void> DisplayManager::apply_quality(double loss) {
  auto f = focused();
  if (!f) return {};
  Live& s = slots_.at(*f);
  const Geometry g = geometry_of(s, s.mode);
  const std::int32_t next = adapt_bitrate(loss, s.bitrate_bps, g.ceiling_bps);
  if (next == s.bitrate_bps) return {};
  s.bitrate_bps = next;
  auto r = s.encoder->set_average_bitrate(next);
  publish_slots();
  return r;
}

void DisplayManager::sync_audio_owner() {
  if (!share_audio) {
    audio_owner_.reset();
  } else if (!audio_owner_ || !slots_.contains(*audio_owner_)) {
    audio_owner_ = slots_.empty() ? std::nullopt : std::optional<std::uint32_t>(slots_.begin()->first);
  }
  for (auto& [o, s] : slots_) {
    const bool wants = audio_owner_ == o;
    const Geometry g = geometry_of(s, s.mode);
    if (s.stream->audio.exchange(wants) == wants) continue;
    if (auto r = s.stream->reconfigure(s.fps, g.width, g.height); !r)
      log(fmt::format("remote: audio owner {} -> {} failed: {}", o, wants, r.error()));
  }
}

Result<void> DisplayManager::follow_cursor_step() {
  if (!follow_cursor) return {};
  const Time now = clock_();
  if (now - last_cursor_poll_ < kPointerPoll) return {};
  last_cursor_poll_ = now;
  const platform::Point p = platform::desktop().pointer();
  if (last_cursor_ && std::abs(p.x - last_cursor_->x) <= 1 && std::abs(p.y - last_cursor_->y) <= 1) {
    focus_candidate_.reset();
    return {};
  }
  last_cursor_ = p;
  std::optional<std::uint32_t> under;
  for (const auto& d : display_map::active_displays()) {
    const auto& b = d.bounds;
    if (p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height) {
      under = d.display_id;
      break;
    }
  }
  if (!under) return {};
  std::optional<std::uint32_t> ordinal;
  for (const auto& [o, s] : slots_)
    if (s.display_id == *under) {
      ordinal = o;
      break;
    }
  if (!ordinal) return {};
  if (focused() == ordinal) {
    focus_candidate_.reset();
    return {};
  }
  if (focus_candidate_ && focus_candidate_->first == *ordinal) {
    if (now - focus_candidate_->second > kFocusDwell) {
      focus_candidate_.reset();
      auto moved = focus(*ordinal);
      if (!moved) return std::unexpected(moved.error());
      if (*moved) announce_focus(*ordinal);
    }
    return {};
  }
  focus_candidate_ = std::pair{*ordinal, now};
  return {};
}

Result<void> DisplayManager::encode(const capture::Frame& frame) {
  auto it = slots_.find(frame.ordinal);
  if (it == slots_.end() || it->second.mode == DisplayMode::Off || !frame.pixel_buffer) return {};
  if (frame.width != it->second.capture_width || frame.height != it->second.capture_height) return {};
  return it->second.encoder->encode(*frame.pixel_buffer);
}

void DisplayManager::suspend() {
  if (suspended_) return;
  std::vector<std::pair<std::uint32_t, DisplayMode>> remembered;
  for (const auto& [o, s] : slots_)
    if (s.mode != DisplayMode::Off) remembered.emplace_back(o, s.mode);
  for (const auto& [o, _] : remembered) (void)set_mode(o, DisplayMode::Off);
  log(fmt::format("remote/displays: suspended {} stream(s) — no viewer", remembered.size()));
  suspended_ = std::move(remembered);
}

void DisplayManager::resume() {
  if (!suspended_) return;
  auto remembered = std::move(*suspended_);
  suspended_.reset();
  for (const auto& [o, m] : remembered) (void)set_mode(o, m);
  (void)ensure_focus();
  log("remote/displays: resumed — viewer connected");
}

// A display that kept its id but not its point size (a new resolution):
// its slot takes the new size and is retargeted in its mode, which makes a
// new encoder and capture size when the stream geometry changed. True when
// a slot took a new size; a failed retarget is logged.
bool DisplayManager::follow_sizes(const std::vector<platform::capture::ShareableDisplay>& list) {
  bool changed = false;
  for (auto& [o, s] : slots_) {
    auto d = std::ranges::find(list, s.display_id, &platform::capture::ShareableDisplay::display_id);
    if (d == list.end() || (s.width == d->width && s.height == d->height)) continue;
    log(fmt::format("remote: display {} resized {}x{} -> {}x{}", s.display_id, s.width, s.height, d->width,
                    d->height));
    s.width = d->width;
    s.height = d->height;
    changed = true;
    if (auto r = retarget(o, s.mode); !r)
      log(fmt::format("remote: display {} could not follow its new size: {}", s.display_id, r.error()));
  }
  return changed;
}

Result<bool> DisplayManager::refresh() {
  auto list = capture::shareable_displays();
  if (!list) return std::unexpected(list.error());
  std::vector<std::uint32_t> fresh, current;
  for (const auto& d : *list) fresh.push_back(d.display_id);
  for (const auto& [_, s] : slots_) current.push_back(s.display_id);
  if (same_set(fresh, current)) {
    pending_set_.reset();
    return follow_sizes(*list);
  }
  if (fresh.empty()) {
    log("remote: ignoring an empty display set from ScreenCaptureKit");
    pending_set_.reset();
    return false;
  }
  if (!pending_set_ || !same_set(*pending_set_, fresh)) {
    pending_set_ = fresh;
    log(fmt::format("remote: display set {} -> {} (awaiting confirmation)", id_list(current), id_list(fresh)));
    return false;
  }
  pending_set_.reset();
  log(fmt::format("remote: display set {} -> {}", id_list(current), id_list(fresh)));
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (std::ranges::find(fresh, it->second.display_id) == fresh.end()) {
      auto gone = it++;
      remove_slot(gone);
    } else {
      ++it;
    }
  }
  publish_slots();
  (void)follow_sizes(*list);
  bool focus_taken = focused().has_value();
  for (const auto& d : *list) {
    bool has_slot = false;
    for (const auto& [_, s] : slots_)
      if (s.display_id == d.display_id) has_slot = true;
    if (has_slot) {
      focus_taken = true;
      continue;
    }
    std::optional<std::uint32_t> free;
    for (std::uint32_t o = 0; o < kMaxSlots; ++o)
      if (!slots_.contains(o)) {
        free = o;
        break;
      }
    if (!free) {
      log(fmt::format("remote: display {} has no free slot ({} of {} in use)", d.display_id, slots_.size(), kMaxSlots));
      continue;
    }
    const DisplayMode mode = focus_taken ? DisplayMode::Thumb : DisplayMode::Focus;
    focus_taken = true;
    if (auto r = start_one(d, *free, mode, d.width, d.height); !r) return std::unexpected(r.error());
  }
  sync_audio_owner();
  if (auto r = ensure_focus(); !r) return std::unexpected(r.error());
  return true;
}

bool DisplayManager::drop_display(std::uint32_t display_id) {
  auto it = std::ranges::find_if(slots_, [&](const auto& kv) { return kv.second.display_id == display_id; });
  if (it == slots_.end()) return false;
  const auto ordinal = it->first;
  remove_slot(it);
  log(fmt::format("remote/displays: dropped slot {} (display {} removed here)", ordinal, display_id));
  sync_audio_owner();
  (void)ensure_focus();
  publish_slots();
  return true;
}

void DisplayManager::stop_all() {
  while (!slots_.empty()) remove_slot(slots_.begin());
  publish_slots();
}

void publish(const Slots& slots, protocol::QualityLevel quality, bool canvas) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  std::vector<std::pair<std::uint32_t, bool>> streaming;
  std::vector<status::DisplayStatus> rows;
  const auto main_id = platform::displays::main_display_id();
  for (const auto& [o, s] : slots) {
    ids.emplace_back(o, s.display_id);
    streaming.emplace_back(o, s.mode != DisplayMode::Off);
    status::DisplayStatus row;
    row.ordinal = o;
    row.display_id = s.display_id;
    row.width = s.width;
    row.height = s.height;
    row.is_primary = s.display_id == main_id;
    row.mode = s.mode;
    row.fps = static_cast<std::int32_t>(s.fps);
    row.bitrate_bps = s.bitrate_bps;
    row.ceiling_bps = geometry_for(s.width, s.height, s.mode, quality, canvas).ceiling_bps;
    rows.push_back(row);
  }
  if (auto t = tables()) {
    std::lock_guard lock(t->mu);
    t->ORDINAL_TO_DISPLAY = std::move(ids);
    t->ORDINAL_STREAMING = std::move(streaming);
  }
  status::publish_displays(std::move(rows));
}

bool is_streaming(std::uint32_t ordinal) {
  auto t = tables();
  if (!t) return false;
  std::lock_guard lock(t->mu);
  for (const auto& [o, on] : t->ORDINAL_STREAMING)
    if (o == ordinal) return on;
  return false;
}

std::optional<std::uint32_t> display_id_for(std::uint32_t ordinal) {
  auto t = tables();
  if (!t) return std::nullopt;
  std::lock_guard lock(t->mu);
  for (const auto& [o, id] : t->ORDINAL_TO_DISPLAY)
    if (o == ordinal) return id;
  return std::nullopt;
}

void reset_tables_for_tests() {
  auto t = tables();
  if (!t) return;
  std::lock_guard lock(t->mu);
  t->ORDINAL_TO_DISPLAY.clear();
  t->ORDINAL_STREAMING.clear();
}

}  // namespace korvale::remote::displays
