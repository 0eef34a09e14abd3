// A stand-in for the display thread: answers "describe" with two displays
// (ordinals 0 and 3) and "ping" with "pong", nothing else.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "modules/remote/session.hpp"
#include "support/eventually.hpp"

namespace korvale::testsupport {

class DisplayStub {
 public:
  DisplayStub() : DisplayStub(fw::channel<remote::session::DisplayCommand>()) {}
  ~DisplayStub() {
    tx_.close();
    thread_.join();
  }
  const remote::session::DisplayControl& control() const { return control_; }

 private:
  explicit DisplayStub(std::pair<fw::Sender<remote::session::DisplayCommand>, fw::Receiver<remote::session::DisplayCommand>> ends)
      : tx_(ends.first), control_(ends.first) {
    thread_ = std::thread([rx = std::move(ends.second)] {
      while (auto cmd = rx.recv()) {
        auto* client = std::get_if<remote::session::Client>(&*cmd);
        if (!client) continue;
        std::optional<remote::protocol::HostMessage> reply;
        if (std::holds_alternative<remote::protocol::client::Describe>(client->message)) {
          remote::protocol::host::Displays d;
          d.displays.push_back(remote::protocol::DisplayInfo{.ordinal = 0, .capture_width = 320, .capture_height = 192});
          d.displays.push_back(remote::protocol::DisplayInfo{.ordinal = 3, .capture_width = 160, .capture_height = 96});
          reply = d;
        } else if (auto* ping = std::get_if<remote::protocol::client::Ping>(&client->message)) {
          reply = remote::protocol::host::Pong{ping->seq};
        }
        client->reply.send(std::move(reply));
      }
    });
  }
  fw::Sender<remote::session::DisplayCommand> tx_;
  remote::session::DisplayControl control_;
  std::thread thread_;
};

}  // namespace korvale::testsupport
