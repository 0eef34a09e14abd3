// The speech-model commands' bodies (modules/speech/whisper).
#include "lib/commands/bodies.hpp"
#include "modules/speech/whisper/download.hpp"

namespace korvale_lib::commands {

void install_whisper(BodyTable& t) {
  namespace wd = korvale::whisper::download;
  t.set<cmd::whisper_cancel_download>(&wd::whisper_cancel_download);
  t.set<cmd::whisper_delete_model>(&wd::whisper_delete_model);
  t.set<cmd::whisper_download_model>(&wd::whisper_download_model);
  t.set<cmd::whisper_installed_models>(&wd::whisper_installed_models);
  t.set<cmd::whisper_models>(&wd::whisper_models);
  t.set<cmd::whisper_partial>(&wd::whisper_partial);
  t.set<cmd::whisper_status>(&wd::whisper_status);
}

}  // namespace korvale_lib::commands
