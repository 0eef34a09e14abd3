// The phone's tools in the remote session's control dispatch.
#include "lib/commands/phone_tools.hpp"
#include "modules/remote/captures.hpp"
#include "modules/remote/languages.hpp"
#include "modules/remote/mode.hpp"
#include "modules/remote/session_dispatch.hpp"
#include "modules/remote/transcripts.hpp"

namespace korvale_lib::commands {

void install_phone_tools() {
  namespace remote = korvale::remote;
  using SetLanguages = remote::protocol::client::SetLanguages;
  remote::session::PhoneTools t;
  t.captures_send_list = [] { remote::captures::send_list(); };
  t.captures_send_thumb = [](std::uint32_t id) { remote::captures::send_thumb(id); };
  t.captures_copy = [](std::uint32_t id) { remote::captures::copy_to_clipboard(id); };
  t.captures_delete = [](std::uint32_t id) { remote::captures::delete_item(id); };
  t.transcripts_send_list = [] { remote::transcripts::send_list(); };
  t.transcripts_delete = [](const std::string& id) { remote::transcripts::delete_item(id); };
  t.mode_send_state = [] { remote::mode::send_state(); };
  t.mode_apply = [](const remote::protocol::client::SetMode& m) { remote::mode::apply(m); };
  t.languages_send_state = [](const korvale::fw::AppHandle& app) { remote::languages::send_state(app); };
  t.languages_apply = [](const korvale::fw::AppHandle& app, const SetLanguages& m) {
    remote::languages::apply(app, m.transcribe, m.translate, m.target);
  };
  remote::session::set_phone_tools(std::move(t));
}

}  // namespace korvale_lib::commands
