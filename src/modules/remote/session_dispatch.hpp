// Carrying out one control message on the display thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "modules/remote/protocol.hpp"

namespace korvale::remote::displays {
class DisplayManager;
}

namespace korvale::remote::session {

// Runs `message` against the manager and answers the immediate reply, if
// any. Display thread only.
std::optional<protocol::HostMessage> apply_client_message(displays::DisplayManager& manager,
                                                          protocol::ClientMessage message);

// The phone's tools that control messages reach: saved screenshots,
// transcripts, processing mode and dictation languages. Each answers later
// through the outbox. `default_phone_tools` gives the real ones.
struct PhoneTools {
  std::function<void()> captures_send_list;
  std::function<void(std::uint32_t)> captures_send_thumb;
  std::function<void(std::uint32_t)> captures_copy;
  std::function<void(std::uint32_t)> captures_delete;
  std::function<void()> transcripts_send_list;
  std::function<void(const std::string&)> transcripts_delete;
  std::function<void()> mode_send_state;
  std::function<void(const protocol::client::SetMode&)> mode_apply;
  // Run as tasks of the application, which is handed to them.
  std::function<void(const fw::AppHandle&)> languages_send_state;
  std::function<void(const fw::AppHandle&, const protocol::client::SetLanguages&)> languages_apply;
};
PhoneTools default_phone_tools();
// Replaces the phone's tools.
void set_phone_tools(PhoneTools tools);

namespace testing {
// Replaces the phone tools (tests record the calls); reset_phone_tools goes back.
void set_phone_tools(PhoneTools tools);
void reset_phone_tools();
}  // namespace testing

}  // namespace korvale::remote::session
