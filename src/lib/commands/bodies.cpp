#include "lib/commands/bodies.hpp"

#include <fmt/format.h>

#include "modules/board/flush.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "shell/shutdown/shutdown.hpp"

namespace korvale_lib::commands {
// One per module, each in its own wire_<module>.cpp.
void install_settings(BodyTable& t);
void install_hotkeys(BodyTable& t);
void install_hardware(BodyTable& t);
void install_permissions(BodyTable& t);
void install_window(BodyTable& t);
void install_cursor(BodyTable& t);
void install_tray(BodyTable& t);
void install_region_picker(BodyTable& t);
}  // namespace korvale_lib::commands

namespace korvale_lib::commands {

void install_auth(BodyTable& t);
void install_model_catalog(BodyTable& t);
void install_whisper(BodyTable& t);
void install_whisper_pipeline(BodyTable& t);
void install_model_memory(BodyTable& t);
void install_remote(BodyTable& t);
void install_prompts(BodyTable& t);
void install_prompt(BodyTable& t);
void install_draft(BodyTable& t);
void install_screenshot(BodyTable& t);
void install_clipboard(BodyTable& t);
void install_board(BodyTable& t);
void install_board_mcp(BodyTable& t);
void install_audio(BodyTable& t);
void install_recordings(BodyTable& t);
void install_dictation(BodyTable& t);
void install_video(BodyTable& t);
void install_llm(BodyTable& t);
void install_local_llm(BodyTable& t);
void install_tts(BodyTable& t);

using korvale::Result;

namespace {

// log_webview_error: the front end reports a script error. Reading both
// arguments is the whole command; nothing is logged or stored.
Result<void> log_webview_error(std::string /*message*/, std::string /*detail*/) { return {}; }

Result<void> app_quit(const korvale::fw::AppHandle& app) {
  korvale::shutdown::app_quit(app);
  return {};
}

Result<korvale::Json> net_state_get() { return korvale::net_state::net_state_get().to_json(); }

void install_lib_bodies(BodyTable& t) {
  t.set<cmd::log_webview_error>(&log_webview_error);
  t.set<cmd::app_quit>(&app_quit);
  t.set<cmd::net_state_get>(&net_state_get);
  t.set<cmd::board_flush_done>(&korvale::board::flush::board_flush_done);
}

// The answer of a command left without a body (a fault the table reports
// among its problems): the text of a command nobody answers.
template <class Reply>
struct NoBody {
  std::string_view command;
  template <class... A>
  Result<Reply> operator()(A&&...) const {
    return korvale::fail(fmt::format("Command {} not found", command));
  }
};

}  // namespace

// Every module's install_<module>, in build order. A module's wiring
// adds its declaration above and its call here.
void install_module_bodies(BodyTable& t) {
  install_lib_bodies(t);
  install_auth(t);
  install_model_catalog(t);
  install_whisper(t);
  install_whisper_pipeline(t);
  install_model_memory(t);
  install_remote(t);
  install_prompts(t);
  install_prompt(t);
  install_draft(t);
  install_screenshot(t);
  install_clipboard(t);
  install_board(t);
  install_board_mcp(t);
  install_settings(t);
  install_hotkeys(t);
  install_hardware(t);
  install_permissions(t);
  install_window(t);
  install_cursor(t);
  install_tray(t);
  install_region_picker(t);
  install_audio(t);
  install_recordings(t);
  install_dictation(t);
  install_video(t);
  install_llm(t);
  install_local_llm(t);
  install_tts(t);
}

BodyTable BodyTable::defaults() {
  BodyTable t;
  install_module_bodies(t);
  for_each_command([&]<class C>() {
    const int sets = t.sets_[C::index];
    if (sets > 1) t.problems_.push_back(fmt::format("{} has {} bodies", C::name, sets));
    if (sets == 0) {
      t.problems_.push_back(fmt::format("{} has no body", C::name));
      t.set<C>(NoBody<typename C::Reply>{C::name});
      t.sets_[C::index] = 0;
    }
  });
  return t;
}

}  // namespace korvale_lib::commands
