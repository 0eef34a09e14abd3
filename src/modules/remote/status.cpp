#include "modules/remote/status.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "modules/remote/host_app.hpp"
#include "modules/remote/power.hpp"

namespace korvale::remote::status {

namespace {

std::shared_mutex STATUS_LOCK;
std::optional<RemoteStatus> STATUS;
std::atomic<bool> DIRTY{false};

// Runs `change` on the block (created with the defaults when absent) under
// the write lock, then marks it dirty.
template <class F>
void write(F&& change) {
  {
    std::unique_lock lock(STATUS_LOCK);
    if (!STATUS) STATUS.emplace();
    change(*STATUS);
  }
  DIRTY.store(true, std::memory_order_release);
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json opt(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
// A float with its fraction on the wire (1512.0); non-finite as null.
Json f64(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

std::string_view socket_state_name(SocketState s) {
  switch (s) {
    case SocketState::Idle: return "idle";
    case SocketState::Connecting: return "connecting";
    case SocketState::Connected: return "connected";
    case SocketState::Disconnected: return "disconnected";
    case SocketState::Unauthorized: return "unauthorized";
  }
  return "idle";
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Json RemoteStatus::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["hosting"] = hosting;
  j["device_id"] = opt(device_id);
  j["device_label"] = opt(device_label);
  j["os_version"] = opt(os_version);
  j["app_version"] = app_version;
  j["socket"] = std::string(socket_state_name(socket));
  j["socket_changed_at_ms"] = socket_changed_at_ms;
  j["reconnect_attempts"] = reconnect_attempts;
  j["backoff_ms"] = backoff_ms;
  j["ice_server_count"] = ice_server_count;
  j["turn_available"] = turn_available;
  j["paste_delay_ms"] = paste_delay_ms;
  j["follow_cursor"] = follow_cursor;
  j["keeping_awake"] = keeping_awake;
  j["on_ac_power"] = opt(on_ac_power);
  j["lid_sleeps"] = opt(lid_sleeps);
  if (viewer) {
    Json v = Json::object();
    v["connected_at_ms"] = viewer->connected_at_ms;
    v["ip"] = opt(viewer->ip);
    v["user_agent"] = opt(viewer->user_agent);
    v["frames_sent"] = viewer->frames_sent;
    v["bytes_sent"] = viewer->bytes_sent;
    v["last_frame_ms"] = viewer->last_frame_ms;
    j["viewer"] = std::move(v);
  } else {
    j["viewer"] = nullptr;
  }
  Json ds = Json::array();
  for (const auto& d : displays) {
    Json row = Json::object();
    row["ordinal"] = d.ordinal;
    row["display_id"] = d.display_id;
    row["width"] = f64(d.width);
    row["height"] = f64(d.height);
    row["is_primary"] = d.is_primary;
    row["mode"] = std::string(util::enum_name(d.mode));
    row["fps"] = d.fps;
    row["bitrate_bps"] = d.bitrate_bps;
    row["ceiling_bps"] = d.ceiling_bps;
    ds.push_back(std::move(row));
  }
  j["displays"] = std::move(ds);
  if (pending_consent) {
    Json p = Json::object();
    p["pairing_id"] = pending_consent->pairing_id;
    p["requested_at_ms"] = pending_consent->requested_at_ms;
    p["viewer_ip"] = opt(pending_consent->viewer_ip);
    p["viewer_user_agent"] = opt(pending_consent->viewer_user_agent);
    j["pending_consent"] = std::move(p);
  } else {
    j["pending_consent"] = nullptr;
  }
  if (last_consent) {
    Json c = Json::object();
    c["decided_at_ms"] = last_consent->decided_at_ms;
    c["approved"] = last_consent->approved;
    c["viewer_ip"] = opt(last_consent->viewer_ip);
    c["viewer_user_agent"] = opt(last_consent->viewer_user_agent);
    j["last_consent"] = std::move(c);
  } else {
    j["last_consent"] = nullptr;
  }
  if (last_error) {
    Json e = Json::object();
    e["message"] = last_error->message;
    e["at_ms"] = last_error->at_ms;
    j["last_error"] = std::move(e);
  } else {
    j["last_error"] = nullptr;
  }
  return j;
}

void set_config(std::uint64_t paste_delay_ms, bool follow_cursor) {
  write([&](RemoteStatus& s) {
    s.paste_delay_ms = paste_delay_ms;
    s.follow_cursor = follow_cursor;
  });
}

void set_device(std::string device_id, std::optional<std::string> label, std::optional<std::string> os_version) {
  write([&](RemoteStatus& s) {
    s.device_id = std::move(device_id);
    s.device_label = std::move(label);
    s.os_version = std::move(os_version);
  });
}

void set_socket(SocketState state) {
  const auto now = now_ms();
  write([&](RemoteStatus& s) {
    if (s.socket == state) return;
    s.socket = state;
    s.socket_changed_at_ms = now;
    if (state == SocketState::Connected) {
      s.reconnect_attempts = 0;
      s.backoff_ms = 0;
      s.last_error.reset();
    }
  });
}

void note_reconnect(std::uint64_t backoff_ms) {
  write([&](RemoteStatus& s) {
    if (s.reconnect_attempts < std::numeric_limits<std::uint32_t>::max()) ++s.reconnect_attempts;
    s.backoff_ms = backoff_ms;
  });
}

void set_ice(std::uint64_t server_count, bool turn_available) {
  write([&](RemoteStatus& s) {
    s.ice_server_count = server_count;
    s.turn_available = turn_available;
  });
}

void set_enabled(bool enabled) {
  write([&](RemoteStatus& s) { s.enabled = enabled; });
}

void set_hosting(bool hosting) {
  write([&](RemoteStatus& s) { s.hosting = hosting; });
}

std::shared_ptr<Counters> counters_of(const fw::AppHandle& app) { return host_app::state_of<Counters>(app); }

std::shared_ptr<Counters> counters() { return host_app::state<Counters>(); }

void set_viewer(bool connected) {
  if (auto c = connected ? counters() : nullptr) {
    c->FRAMES.store(0, std::memory_order_relaxed);
    c->BYTES.store(0, std::memory_order_relaxed);
    c->LAST_FRAME_MS.store(0, std::memory_order_relaxed);
  }
  const auto now = now_ms();
  write([&](RemoteStatus& s) {
    if (!connected) {
      s.viewer.reset();
      return;
    }
    ViewerState v;
    v.connected_at_ms = now;
    if (s.pending_consent) {
      v.ip = s.pending_consent->viewer_ip;
      v.user_agent = s.pending_consent->viewer_user_agent;
    } else if (s.last_consent) {
      v.ip = s.last_consent->viewer_ip;
      v.user_agent = s.last_consent->viewer_user_agent;
    }
    s.viewer = std::move(v);
  });
}

void set_pending_consent(std::string pairing_id, std::optional<std::string> viewer_ip,
                         std::optional<std::string> viewer_user_agent) {
  const auto now = now_ms();
  write([&](RemoteStatus& s) {
    s.pending_consent = ConsentPeek{std::move(pairing_id), now, std::move(viewer_ip), std::move(viewer_user_agent)};
  });
}

void resolve_consent(bool approved) {
  const auto now = now_ms();
  write([&](RemoteStatus& s) {
    ConsentRecord r;
    r.decided_at_ms = now;
    r.approved = approved;
    if (s.pending_consent) {
      r.viewer_ip = std::move(s.pending_consent->viewer_ip);
      r.viewer_user_agent = std::move(s.pending_consent->viewer_user_agent);
    }
    s.pending_consent.reset();
    s.last_consent = std::move(r);
  });
}

void publish_displays(std::vector<DisplayStatus> displays) {
  write([&](RemoteStatus& s) { s.displays = std::move(displays); });
}

void edit(std::string message) {
  const auto now = now_ms();
  write([&](RemoteStatus& s) { s.last_error = StatusError{std::move(message), now}; });
}

void clear_error() {
  {
    std::shared_lock lock(STATUS_LOCK);
    if (STATUS && !STATUS->last_error) return;
  }
  write([](RemoteStatus& s) { s.last_error.reset(); });
}

void reset() {
  const auto now = now_ms();
  write([&](RemoteStatus& s) {
    s.hosting = false;
    s.socket = SocketState::Idle;
    s.socket_changed_at_ms = now;
    s.backoff_ms = 0;
    s.reconnect_attempts = 0;
    s.viewer.reset();
    s.displays.clear();
    s.pending_consent.reset();
  });
}

RemoteStatus snapshot() {
  RemoteStatus copy;
  {
    std::shared_lock lock(STATUS_LOCK);
    if (STATUS) copy = *STATUS;
  }
  copy.keeping_awake = power::is_held();
  copy.on_ac_power = power::on_ac_power();
  copy.lid_sleeps = power::lid_will_sleep();
  if (auto c = copy.viewer ? counters() : nullptr) {
    copy.viewer->frames_sent = c->FRAMES.load(std::memory_order_relaxed);
    copy.viewer->bytes_sent = c->BYTES.load(std::memory_order_relaxed);
    copy.viewer->last_frame_ms = c->LAST_FRAME_MS.load(std::memory_order_relaxed);
  }
  return copy;
}

void flush() {
  if (!DIRTY.exchange(false, std::memory_order_acq_rel)) return;
  auto app = host_app::current();
  if (!app) return;
  (void)app->emit("remote://status", snapshot().to_json());
}

void reset_for_tests() {
  {
    std::unique_lock lock(STATUS_LOCK);
    STATUS.reset();
  }
  DIRTY.store(false);
  if (auto c = counters()) {
    c->FRAMES.store(0);
    c->BYTES.store(0);
    c->LAST_FRAME_MS.store(0);
  }
}

}  // namespace korvale::remote::status
