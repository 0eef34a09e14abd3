// The paths from anywhere in remote hosting to the phone and to the display
// thread, without holding a session.
//
// The outbox queues messages for the phone; the data channel's pump drains
// it every 200 ms. `push_to_viewer` stops at 32 queued messages (later ones
// are dropped); `push_latest_to_viewer` replaces queued messages of the same
// kind and is not bounded by that limit.
//
// The display control carries a control message into the running session's
// display thread and brings back its optional reply, waiting at most 2 s.
// The control keeps the sender of the most recently started session; after
// that session ends, sends fail and `apply` answers none.
//
// Both belong to the application (made on first use, ended with it), so two
// applications never share them, and both outlive every session. The forms
// without an application act on remote hosting's running application: with
// none, pushes are dropped, drains are empty and there is no control.
// Thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/sync.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::session {

using protocol::ClientMessage;
using protocol::HostMessage;

inline constexpr std::size_t kOutboxLimit = 32;
inline constexpr auto kApplyTimeout = std::chrono::seconds(2);

void push_to_viewer(const fw::AppHandle& app, HostMessage message);
void push_latest_to_viewer(const fw::AppHandle& app, HostMessage message);
std::vector<HostMessage> drain_outbox(const fw::AppHandle& app);
// Empties the outbox (a session that ends with its viewer).
void clear_outbox(const fw::AppHandle& app);
// Removes the queued messages tagged `tag` (such as "transcript_partial").
void drop_queued(const fw::AppHandle& app, std::string_view tag);

void push_to_viewer(HostMessage message);
void push_latest_to_viewer(HostMessage message);
std::vector<HostMessage> drain_outbox();
void clear_outbox();
void drop_queued(std::string_view tag);

// One command for the display thread.
struct Suspend {
  bool suspend = false;
};
struct Client {
  ClientMessage message;
  fw::OneShotSender<std::optional<HostMessage>> reply;
};
using DisplayCommand = std::variant<Suspend, Client>;

// The receiving end, owned by the display thread. Dropping it closes the
// channel, so every later send fails at once.
class DisplayCommands {
 public:
  DisplayCommands(fw::Receiver<DisplayCommand> rx, fw::Sender<DisplayCommand> closer)
      : rx_(std::move(rx)), closer_(std::move(closer)) {}
  DisplayCommands(DisplayCommands&& o) noexcept : rx_(o.rx_), closer_(std::exchange(o.closer_, std::nullopt)) {}
  DisplayCommands& operator=(DisplayCommands&&) = delete;
  DisplayCommands(const DisplayCommands&) = delete;
  ~DisplayCommands();
  const fw::Receiver<DisplayCommand>& receiver() const { return rx_; }

 private:
  fw::Receiver<DisplayCommand> rx_;
  std::optional<fw::Sender<DisplayCommand>> closer_;
};

// A clonable sender of commands into the display thread.
class DisplayControl {
 public:
  explicit DisplayControl(fw::Sender<DisplayCommand> tx) : tx_(std::move(tx)) {}
  // False when the display thread is gone.
  bool send(DisplayCommand command) const { return tx_.send(std::move(command)); }
  // Sends the message and waits at most 2 s for the reply; none when the
  // thread is gone, dropped the reply, or was late (the late reply is lost).
  std::optional<HostMessage> apply(ClientMessage message) const;

 private:
  fw::Sender<DisplayCommand> tx_;
};

// A new command channel: the control for senders, the commands for the thread.
std::pair<DisplayControl, DisplayCommands> display_channel();

// The control of the application's most recently started session.
void set_control(const fw::AppHandle& app, DisplayControl control);
std::optional<DisplayControl> control(const fw::AppHandle& app);
void set_control(DisplayControl control);
std::optional<DisplayControl> control();

// Fire-and-forget entry points for commands: each hands its control message
// to a fresh thread and returns at once.
void set_display_mode(std::uint32_t ordinal, protocol::DisplayMode mode);
void set_follow_cursor(bool enabled);
void set_share_audio(bool enabled);

// Tests only: empty outbox, no control (of the running application).
void reset_for_tests();

}  // namespace korvale::remote::session
