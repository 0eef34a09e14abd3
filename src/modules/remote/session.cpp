#include "modules/remote/session.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/host_app.hpp"

namespace korvale::remote::session {

namespace {

std::mutex OUTBOX_LOCK;
std::vector<HostMessage> OUTBOX;

std::mutex CONTROL_LOCK;
std::optional<DisplayControl> CONTROL;

// Runs `message` through the display control as a task of the application
// (the reply may take up to 2 s); without a running application, at once.
void send_in_background(ClientMessage message) {
  auto ctl = control();
  if (!ctl) return;
  auto apply = [ctl = std::move(*ctl), message = std::move(message)]() mutable { (void)ctl.apply(std::move(message)); };
  if (auto app = host_app::current()) {
    app->runtime().spawn_blocking_detached(std::move(apply));
    return;
  }
  apply();
}

}  // namespace

void push_to_viewer(HostMessage message) {
  std::lock_guard lock(OUTBOX_LOCK);
  if (OUTBOX.size() < kOutboxLimit) OUTBOX.push_back(std::move(message));
}

void push_latest_to_viewer(HostMessage message) {
  std::lock_guard lock(OUTBOX_LOCK);
  const auto tag = protocol::tag_of(message);
  std::erase_if(OUTBOX, [&](const HostMessage& m) { return protocol::tag_of(m) == tag; });
  OUTBOX.push_back(std::move(message));
}

std::vector<HostMessage> drain_outbox() {
  std::lock_guard lock(OUTBOX_LOCK);
  std::vector<HostMessage> out;
  out.swap(OUTBOX);
  return out;
}

void clear_outbox() {
  std::lock_guard lock(OUTBOX_LOCK);
  OUTBOX.clear();
}

DisplayCommands::~DisplayCommands() {
  if (closer_) closer_->close();
}

std::optional<HostMessage> DisplayControl::apply(ClientMessage message) const {
  auto [tx, rx] = fw::oneshot<std::optional<HostMessage>>();
  if (!tx_.send(Client{std::move(message), std::move(tx)})) return std::nullopt;
  auto reply = rx.recv_for(kApplyTimeout);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

std::pair<DisplayControl, DisplayCommands> display_channel() {
  auto [tx, rx] = fw::channel<DisplayCommand>();
  DisplayControl ctl(tx);
  return {std::move(ctl), DisplayCommands(std::move(rx), std::move(tx))};
}

void set_control(DisplayControl control) {
  std::lock_guard lock(CONTROL_LOCK);
  CONTROL = std::move(control);
}

std::optional<DisplayControl> control() {
  std::lock_guard lock(CONTROL_LOCK);
  return CONTROL;
}

void set_display_mode(std::uint32_t ordinal, protocol::DisplayMode mode) {
  if (!control()) {
    std::fputs(fmt::format("remote: set_display_mode({}, {}) with no session\n", ordinal,
                           protocol::display_mode_label(mode))
                   .c_str(),
               stderr);
    return;
  }
  send_in_background(protocol::client::SetDisplayMode{ordinal, mode});
}

void set_follow_cursor(bool enabled) { send_in_background(protocol::client::SetFollowCursor{enabled}); }

void set_share_audio(bool enabled) {
  audio::SHARING.store(enabled);
  send_in_background(protocol::client::SetShareAudio{enabled});
}

void reset_for_tests() {
  clear_outbox();
  std::lock_guard lock(CONTROL_LOCK);
  CONTROL.reset();
}

}  // namespace korvale::remote::session
