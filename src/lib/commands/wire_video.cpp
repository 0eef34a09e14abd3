// The video commands (screen recording included), and the clipboard's commands on videos.
#include "lib/commands/bodies.hpp"
#include "modules/capture/video/compile.hpp"
#include "modules/capture/video/edits.hpp"
#include "modules/capture/video/library.hpp"
#include "modules/capture/video/recording.hpp"
#include "modules/capture/video/session.hpp"
#include "modules/capture/video/transcription.hpp"

namespace korvale_lib::commands {

void install_video(BodyTable& t) {
  namespace vs = korvale::video::session;
  namespace vc = korvale::video::compile;
  t.set<cmd::video_import>(&vs::video_import);
  t.set<cmd::video_process>(&vs::video_process);
  t.set<cmd::video_reextract>(&vs::video_reextract);
  t.set<cmd::video_transcribe>(&korvale::video::transcription::video_transcribe);
  t.set<cmd::video_list>(&vs::video_list);
  t.set<cmd::video_get_detail>(&vs::video_get_detail);
  t.set<cmd::video_kept_frames>(&vs::video_kept_frames);
  t.set<cmd::video_delete>(&vs::video_delete);
  t.set<cmd::video_set_dropped>(&vs::video_set_dropped);
  t.set<cmd::video_save_segments>(&vs::video_save_segments);
  t.set<cmd::video_save_prompt>(&vs::video_save_prompt);
  t.set<cmd::video_save_source>(&vs::video_save_source);
  t.set<cmd::video_save_montage>(&vs::video_save_montage);
  t.set<cmd::video_open_frame>(&vs::video_open_frame);
  t.set<cmd::video_reveal_kept>(&vs::video_reveal_kept);
  t.set<cmd::clipboard_copy_video_path>(&vs::clipboard_copy_video_path);
  t.set<cmd::clipboard_start_video_drag>(&vs::clipboard_start_video_drag);
  t.set<cmd::clipboard_start_frame_drag>(&vs::clipboard_start_frame_drag);
  namespace vr = korvale::video::recording;
  t.set<cmd::video_record_start>(&vr::video_record_start);
  t.set<cmd::video_record_stop>(&vr::video_record_stop);
  t.set<cmd::video_record_pause>(&vr::video_record_pause);
  t.set<cmd::video_record_resume>(&vr::video_record_resume);
  t.set<cmd::video_record_status>([](korvale::screen_capture::ScreenCaptureState& s) -> korvale::Result<korvale::Json> {
    return vr::video_record_status(s);
  });
  t.set<cmd::video_compile_prompt>(&vc::video_compile_prompt);
  t.set<cmd::video_copy_markdown>(&vc::video_copy_markdown);
  t.set<cmd::video_copy_frame_paths>(&vc::video_copy_frame_paths);
  t.set<cmd::video_copy_frames>(&vc::video_copy_frames);
  t.set<cmd::video_copy_bundle>(&vc::video_copy_bundle);
}

}  // namespace korvale_lib::commands
