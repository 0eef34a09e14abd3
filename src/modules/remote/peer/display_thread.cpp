// The display thread: captured frames in, encoded frames out, control
// messages carried out, pointer polls and display-set refreshes between.
#include <fmt/format.h>


#include "modules/remote/peer/display_events.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/session_dispatch.hpp"
#include "modules/remote/status.hpp"
#include "modules/remote/stop_queue.hpp"
#include "util/log.hpp"

namespace korvale::remote::displays {

bool StartHandoff::offer(StartResult result) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_ || closed_) return false;
    value_ = std::move(result);
    closed_ = true;
  }
  cv_.notify_all();
  return true;
}

void StartHandoff::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<StartResult> StartHandoff::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_; });
  abandoned_ = true;
  return std::exchange(value_, std::nullopt);
}

namespace {

using Time = std::chrono::steady_clock::time_point;

}  // namespace

void run_display_thread(ThreadStart st) {
  struct CloseOnExit {
    std::shared_ptr<StartHandoff> h;
    ~CloseOnExit() { h->close(); }
  } closer{st.ready};
  // Stop closes the frame input, which wakes the wait below at once.
  auto close_frames = stop_queue::close_on_stop(st.stop, st.frames_tx);
  DisplayManager m(st.frames_tx, st.encoded_tx, st.audio_tx, st.follow_cursor, st.share_audio, st.clock);
  if (auto started = m.start_all(); !started) {
    (void)st.ready->offer(std::unexpected(started.error()));
    return;
  }
  if (!st.ready->offer(m.info())) {
    m.stop_all();
    return;
  }
  Time last_refresh = m.now();
  auto arrangement = m.arrangement();
  if (auto r = display_events::register_once(); !r) {
    util::log_raw(fmt::format("remote: display-change notifications unavailable ({})", r.error()));
    display_events::REGISTERED.store(false);
  }
  // The refresh deadline; Time::max() when none is armed.
  Time deadline = Time::max();
  while (!st.stop.stop_requested()) {
    if (auto frame = st.frames_rx.recv_for(kFrameWait)) {
      if (auto r = m.encode(*frame); !r) {
        util::log_raw(fmt::format("remote: encode failed: {}", r.error()));
        status::edit(std::string(status::kEncodingStopped));
      }
    } else if (st.frames_rx.closed()) {
      break;
    }
    if (auto r = m.follow_cursor_step(); !r) util::log_raw(fmt::format("remote: follow cursor failed: {}", r.error()));
    while (auto cmd = st.commands.receiver().try_recv()) {
      if (auto* s = std::get_if<session::Suspend>(&*cmd)) {
        if (s->suspend) m.suspend();
        else m.resume();
      } else {
        auto& c = std::get<session::Client>(*cmd);
        c.reply.send(session::apply_client_message(m, std::move(c.message)));
      }
    }
    const Time now = m.now();
    if (display_events::take_dirty()) deadline = now + kSettle;
    const bool settled = now >= deadline;
    const bool stale = std::chrono::duration_cast<std::chrono::seconds>(now - last_refresh) >= kSafetyRefresh;
    if (!settled && !stale) continue;
    last_refresh = now;
    auto changed = m.refresh();
    if (changed && *changed) {
      session::push_to_viewer(m.displays_message());
      arrangement = m.arrangement();
      deadline = Time::max();
    } else if (m.pending_set()) {
      deadline = now + kSettle;
    } else {
      deadline = Time::max();
      auto now_arranged = m.arrangement();
      if (now_arranged != arrangement) {
        arrangement = std::move(now_arranged);
        session::push_to_viewer(m.displays_message());
      }
    }
  }
  m.stop_all();
}

}  // namespace korvale::remote::displays
