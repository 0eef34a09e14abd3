#include "modules/remote/session.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/host_app.hpp"

namespace korvale::remote::session {

namespace {

// One application's outbox and display control.
struct Paths {
  std::mutex outbox_mu;
  std::vector<HostMessage> outbox;
  std::mutex control_mu;
  std::optional<DisplayControl> control;
};

std::shared_ptr<Paths> paths_of(const fw::AppHandle& app) { return host_app::state_of<Paths>(app); }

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

void push_to_viewer(const fw::AppHandle& app, HostMessage message) {
  auto p = paths_of(app);
  std::lock_guard lock(p->outbox_mu);
  if (p->outbox.size() < kOutboxLimit) p->outbox.push_back(std::move(message));
}

void push_latest_to_viewer(const fw::AppHandle& app, HostMessage message) {
  auto p = paths_of(app);
  std::lock_guard lock(p->outbox_mu);
  const auto tag = protocol::tag_of(message);
  std::erase_if(p->outbox, [&](const HostMessage& m) { return protocol::tag_of(m) == tag; });
  p->outbox.push_back(std::move(message));
}

std::vector<HostMessage> drain_outbox(const fw::AppHandle& app) {
  auto p = paths_of(app);
  std::lock_guard lock(p->outbox_mu);
  std::vector<HostMessage> out;
  out.swap(p->outbox);
  return out;
}

void clear_outbox(const fw::AppHandle& app) {
  auto p = paths_of(app);
  std::lock_guard lock(p->outbox_mu);
  p->outbox.clear();
}

void drop_queued(const fw::AppHandle& app, std::string_view tag) {
  auto p = paths_of(app);
  std::lock_guard lock(p->outbox_mu);
  std::erase_if(p->outbox, [&](const HostMessage& m) { return protocol::tag_of(m) == tag; });
}

void drop_queued(std::string_view tag) {
  if (auto app = host_app::current()) drop_queued(*app, tag);
}

void push_to_viewer(HostMessage message) {
  if (auto app = host_app::current()) push_to_viewer(*app, std::move(message));
}

void push_latest_to_viewer(HostMessage message) {
  if (auto app = host_app::current()) push_latest_to_viewer(*app, std::move(message));
}

std::vector<HostMessage> drain_outbox() {
  auto app = host_app::current();
  return app ? drain_outbox(*app) : std::vector<HostMessage>{};
}

void clear_outbox() {
  if (auto app = host_app::current()) clear_outbox(*app);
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

void set_control(const fw::AppHandle& app, DisplayControl control) {
  auto p = paths_of(app);
  std::lock_guard lock(p->control_mu);
  p->control = std::move(control);
}

std::optional<DisplayControl> control(const fw::AppHandle& app) {
  auto p = paths_of(app);
  std::lock_guard lock(p->control_mu);
  return p->control;
}

void set_control(DisplayControl control) {
  if (auto app = host_app::current()) set_control(*app, std::move(control));
}

std::optional<DisplayControl> control() {
  auto app = host_app::current();
  return app ? control(*app) : std::nullopt;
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
  if (auto f = audio::flags()) f->SHARING.store(enabled);
  send_in_background(protocol::client::SetShareAudio{enabled});
}

void reset_for_tests() {
  auto app = host_app::current();
  if (!app) return;
  clear_outbox(*app);
  auto p = paths_of(*app);
  std::lock_guard lock(p->control_mu);
  p->control.reset();
}

}  // namespace korvale::remote::session
