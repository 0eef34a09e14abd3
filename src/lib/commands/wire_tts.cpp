// The text-to-speech commands' bodies (modules/tts).
#include "lib/commands/bodies.hpp"
#include "modules/tts/catalog.hpp"
#include "modules/tts/download.hpp"
#include "modules/tts/session.hpp"
#include "modules/tts/speak.hpp"
#include "modules/tts/synth.hpp"

namespace korvale_lib::commands {

void install_tts(BodyTable& t) {
  namespace cat = korvale::tts::catalog;
  namespace dl = korvale::tts::download;
  t.set<cmd::tts_models>(&cat::tts_models);
  t.set<cmd::tts_installed_models>(&cat::tts_installed_models);
  t.set<cmd::tts_status>(&dl::tts_status);
  t.set<cmd::tts_download_model>(&dl::tts_download_model);
  t.set<cmd::tts_cancel_download>(&dl::tts_cancel_download);
  t.set<cmd::tts_delete_model>(&dl::tts_delete_model);
  t.set<cmd::tts_speak>(&korvale::tts::synth::tts_speak);
  t.set<cmd::tts_preview_voice>(&korvale::tts::synth::tts_preview_voice);
  namespace ses = korvale::tts::session;
  t.set<cmd::tts_stop>(&ses::tts_stop);
  t.set<cmd::tts_pause>(&ses::tts_pause);
  t.set<cmd::tts_resume>(&ses::tts_resume);
  t.set<cmd::tts_dismiss>(&ses::tts_dismiss);
  t.set<cmd::tts_speak_selection>(&korvale::tts::speak::tts_speak_selection);
  t.set<cmd::tts_replay>(&korvale::tts::speak::tts_replay);
  t.set<cmd::tts_synthesize_to_wav>(&korvale::tts::synth::tts_synthesize_to_wav);
}

}  // namespace korvale_lib::commands
