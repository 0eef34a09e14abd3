// The remote status block: everything the desktop shows about remote hosting,
// in one record that every remote part writes through the operations below.
//
// Writers take the block's write lock only for the field assignments, then
// mark it dirty; nothing is emitted on a write. `flush` takes the dirty mark
// and, once the application handle is known (host_app), emits
// "remote://status" with a snapshot, so any number of writes between two
// flushes are shown by one event. The three media counters are relaxed
// atomics outside the block so the media forwarders never take its lock.
//
// The block is process-wide and lives for the whole process; `reset` returns
// it to the not-hosting state. Thread-safe; no operation fails.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::status {

enum class SocketState { Idle, Connecting, Connected, Disconnected, Unauthorized };
std::string_view socket_state_name(SocketState s);

struct ViewerState {
  std::int64_t connected_at_ms = 0;
  std::optional<std::string> ip, user_agent;
  std::uint64_t frames_sent = 0, bytes_sent = 0;
  std::int64_t last_frame_ms = 0;
};

struct ConsentPeek {
  std::string pairing_id;
  std::int64_t requested_at_ms = 0;
  std::optional<std::string> viewer_ip, viewer_user_agent;
};

struct ConsentRecord {
  std::int64_t decided_at_ms = 0;
  bool approved = false;
  std::optional<std::string> viewer_ip, viewer_user_agent;
};

struct StatusError {
  std::string message;
  std::int64_t at_ms = 0;
};

struct DisplayStatus {
  std::uint32_t ordinal = 0, display_id = 0;
  double width = 0, height = 0;
  bool is_primary = false;
  protocol::DisplayMode mode = protocol::DisplayMode::Off;
  std::int32_t fps = 0, bitrate_bps = 0, ceiling_bps = 0;
};

struct RemoteStatus {
  bool enabled = false;
  bool hosting = false;
  std::optional<std::string> device_id, device_label, os_version;
  std::string app_version = KORVALE_VERSION;
  SocketState socket = SocketState::Idle;
  std::int64_t socket_changed_at_ms = 0;
  std::uint32_t reconnect_attempts = 0;
  std::uint64_t backoff_ms = 0;
  std::uint64_t ice_server_count = 0;
  bool turn_available = false;
  std::uint64_t paste_delay_ms = 0;
  bool follow_cursor = true;
  bool keeping_awake = false;
  std::optional<bool> on_ac_power, lid_sleeps;
  std::optional<ViewerState> viewer;
  std::vector<DisplayStatus> displays;
  std::optional<ConsentPeek> pending_consent;
  std::optional<ConsentRecord> last_consent;
  std::optional<StatusError> last_error;

  // The block's JSON: 22 keys in their fixed order, absent values as null.
  Json to_json() const;
};

// Media counters of one application's viewer, updated once per packet by
// the forwarders; made with the application's first use, ended with it.
struct Counters {
  std::atomic<std::uint64_t> FRAMES{0};
  std::atomic<std::uint64_t> BYTES{0};
  std::atomic<std::int64_t> LAST_FRAME_MS{0};
};

// `app`'s counters.
std::shared_ptr<Counters> counters_of(const fw::AppHandle& app);
// The running application's counters; null while there is none.
std::shared_ptr<Counters> counters();

// Texts recorded for the user through `edit`.
inline constexpr std::string_view kRegisterUnreachable = "Couldn't reach Korvale to register this Mac";
inline constexpr std::string_view kHostingFailed = "Could not start hosting on this Mac";
inline constexpr std::string_view kHeartbeatUnreachable = "Couldn't reach Korvale — your phone may not see this Mac";
inline constexpr std::string_view kHubProblem = "The connection service reported a problem";
inline constexpr std::string_view kPeerFailed = "Could not start the video connection";
inline constexpr std::string_view kAnswerFailed = "Could not answer the viewer";
inline constexpr std::string_view kQualityFailed = "Couldn't change the picture quality";
inline constexpr std::string_view kEncodingStopped = "Screen capture stopped encoding";
inline constexpr std::string_view kAudioFailed = "Couldn't start audio sharing";

void set_config(std::uint64_t paste_delay_ms, bool follow_cursor);
void set_device(std::string device_id, std::optional<std::string> label, std::optional<std::string> os_version);
void set_socket(SocketState state);
void note_reconnect(std::uint64_t backoff_ms);
void set_ice(std::uint64_t server_count, bool turn_available);
void set_enabled(bool enabled);
void set_hosting(bool hosting);
void set_viewer(bool connected);
void set_pending_consent(std::string pairing_id, std::optional<std::string> viewer_ip,
                         std::optional<std::string> viewer_user_agent);
void resolve_consent(bool approved);
void publish_displays(std::vector<DisplayStatus> displays);
void edit(std::string message);
void clear_error();
void reset();

// The current block (defaults when nothing was written), with the live power
// fields and media counters filled in.
RemoteStatus snapshot();
// Emits "remote://status" when something changed since the last flush and
// the application handle is known.
void flush();

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::int64_t now_ms();

// Tests only: forget the block, the dirty mark and the running application's counters.
void reset_for_tests();

}  // namespace korvale::remote::status
