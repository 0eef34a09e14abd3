// Carrying out one control message on the display thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::displays {
class DisplayManager;
}

namespace korvale::remote::session {

// Runs `message` against the manager and answers the immediate reply, if
// any. Display thread only.
std::optional<protocol::HostMessage> apply_client_message(displays::DisplayManager& manager,
                                                          protocol::ClientMessage message);

namespace phone_tools {

// The phone's tools that control messages reach, one set per app (see
// framework/services.hpp): saved screenshots, transcripts, processing mode
// and dictation languages. Each answers later through the outbox. The
// dispatch reads the set of remote hosting's application, the defaults while
// there is none.
struct Services {
  // Sends the list of saved screenshots.
  std::function<void()> captures_send_list;
  // Sends the thumbnail of one screenshot.
  std::function<void(std::uint32_t)> captures_send_thumb;
  // Copies one screenshot to the clipboard.
  std::function<void(std::uint32_t)> captures_copy;
  // Deletes one screenshot.
  std::function<void(std::uint32_t)> captures_delete;
  // Sends the list of transcripts.
  std::function<void()> transcripts_send_list;
  // Deletes one transcript.
  std::function<void(const std::string&)> transcripts_delete;
  // Sends the processing mode.
  std::function<void()> mode_send_state;
  // Switches the processing mode.
  std::function<void(const protocol::client::SetMode&)> mode_apply;
  // Send / change the dictation languages; run as tasks of the application,
  // which is handed to them (not run while there is none).
  std::function<void(const fw::AppHandle&)> languages_send_state;
  std::function<void(const fw::AppHandle&, const protocol::client::SetLanguages&)> languages_apply;

  static Services defaults();
};

}  // namespace phone_tools

}  // namespace korvale::remote::session
