// The process-wide opinion of whether the backend and network services can be
// reached. Every backend call and download reports what it just experienced
// with `set_online`; the flag follows the latest report. Changes are announced
// as "net://changed" once the application handle has been registered.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "framework/app.hpp"
#include "framework/once_cell.hpp"

namespace korvale::net_state {

struct NetState {
  bool is_online = true;
  int64_t last_changed_at_ms = 0;
  Json to_json() const;
};

// True at start; read directly (no lock) by cloud features.
inline std::atomic<bool> IS_ONLINE{true};
// Wall-clock milliseconds since the Unix epoch of the last change; 0 at start.
inline std::atomic<int64_t> LAST_CHANGED_AT_MS{0};
// Filled once by the setup step; changes before that are recorded, not announced.
// Weak: the cell never keeps the application alive.
inline fw::OnceCell<fw::WeakAppHandle> APP_HANDLE;

// Records a report (true: a server answered). Thread-safe; never fails.
void set_online(bool online);

NetState current();

// The body of `net_state_get`.
NetState net_state_get();

// Puts the cells back to their start values (tests only).
void reset_for_tests();

// -- Sending while offline ------------------------------------------------------
//
// A false flag keeps cloud calls from sending, but only a call that reaches
// the backend can set it true again. So that an outage ends once the backend
// is back, a cloud call still goes out as a probe when the flag has not
// changed for `kProbeAfter` and the app's last probe ended at least that long
// ago; at most one probe is in flight. The probe's answer (or failure) reports to
// the flag like any other call; nothing here writes the flag.
//
// The flag says whether the backend can be reached. Other services (the model
// hub) do not decide it: what they learn can only ask for a probe
// (`request_probe`), which lets the next cloud call go out at once instead of
// after the interval.

inline constexpr std::chrono::milliseconds kProbeAfter{20000};

// Per application (made on first use): the probe interval and the probe in
// flight. Tests shorten the interval with `set_probe_after`.
struct ProbeState {
  std::atomic<std::int64_t> after_ms{kProbeAfter.count()};
  std::atomic<bool> in_flight{false};
  // steady_clock milliseconds at which the last probe ended; none yet: min.
  std::atomic<std::int64_t> last_probe_end_ms{std::numeric_limits<std::int64_t>::min()};
  // A probe asked for by another service's report: the next call may go.
  std::atomic<bool> due{false};
};

// Leave to send one backend request. A probe's permit frees the probe slot
// (and starts the next interval) when dropped; an online permit holds nothing.
class SendPermit {
 public:
  SendPermit(SendPermit&& other) noexcept : probe_(std::exchange(other.probe_, nullptr)) {}
  SendPermit& operator=(SendPermit&&) = delete;
  ~SendPermit();
  bool is_probe() const { return probe_ != nullptr; }

 private:
  friend std::optional<SendPermit> may_send(const fw::AppHandle& app);
  explicit SendPermit(ProbeState* probe) : probe_(probe) {}
  ProbeState* probe_;
};

// A permit when the flag is true, or when it is false and a probe may go out
// now (see above); none when the call must answer "known_offline". The permit
// must not outlive `app`.
std::optional<SendPermit> may_send(const fw::AppHandle& app);

// Another service was reached (the network may be back): while the flag is
// false, the next cloud call goes out as a probe without waiting for the
// interval. Does nothing while the flag is true; never writes the flag.
void request_probe(const fw::AppHandle& app);

// The probe interval of `app` (tests).
void set_probe_after(const fw::AppHandle& app, std::chrono::milliseconds after);

}  // namespace korvale::net_state
