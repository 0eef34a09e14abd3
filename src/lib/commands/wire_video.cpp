// The video commands.
#include "lib/commands/bodies.hpp"
#include "modules/video/session.hpp"
#include "modules/video/transcription.hpp"

namespace korvale_lib::commands {

void install_video(BodyTable& t) {
  namespace vs = korvale::video::session;
  t.set<cmd::video_import>(&vs::video_import);
  t.set<cmd::video_process>(&vs::video_process);
  t.set<cmd::video_reextract>(&vs::video_reextract);
  t.set<cmd::video_transcribe>(&korvale::video::transcription::video_transcribe);
}

}  // namespace korvale_lib::commands
