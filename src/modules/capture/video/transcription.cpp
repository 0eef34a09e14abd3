#include "modules/capture/video/transcription.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "media/audio_extract/audio_extract.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "util/atomic_file.hpp"
#include "util/json_write.hpp"

namespace korvale::video::transcription {

namespace fs = std::filesystem;

namespace {

// The engine switch's offline entry, in the video's terms.
Result<types::TranscribeOutput> transcribe_offline(const fw::AppHandle& app, whisper::types::WhisperState&,
                                                   std::vector<float> samples, uint32_t rate,
                                                   std::optional<std::string> language) {
  auto r = whisper::pipeline::transcribe(app, {std::move(samples), rate}, {std::move(language)});
  if (!r) return fail(r.error());
  types::TranscribeOutput out;
  for (auto& s : r->segments) out.segments.push_back({s.start_s, s.end_s, std::move(s.text)});
  for (auto& w : r->words) out.words.push_back({std::move(w.text), w.start_s, w.end_s});
  out.text = std::move(r->text);
  return out;
}

}  // namespace

Services Services::defaults() { return Services{&transcribe_offline}; }

Result<std::string> transcribe_video(const fw::AppHandle& app, whisper::types::WhisperState& whisper,
                                     std::string_view prompt_id, std::string_view video_id) {
  auto dir = storage::video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());
  auto source = storage::find_source_in_dir(*dir);
  if (!source) return fail("source video missing — was the recording deleted?");
  const std::string id(video_id);
  app.emit("video://progress", types::progress(id, "extract_audio"));
  auto audio = audio_extract::extract_f32_samples(app, *source);
  if (!audio) return std::unexpected(audio.error());
  app.emit("video://progress", types::progress(id, "transcribe"));
  auto out = fw::services_snapshot<Services>(app)->transcribe(app, whisper, std::move(audio->first), audio->second, std::nullopt);
  if (!out) return std::unexpected(out.error());

  // Both files are replaced atomically: a torn transcript would be unreadable.
  if (auto w = util::atomic_write(*dir / storage::TRANSCRIPT_TXT, out->text); !w)
    return fail(fmt::format("write transcript: {}", w.error()));
  const fs::path json_path = *dir / storage::TRANSCRIPT_JSON;
  if (!out->segments.empty()) {
    types::TranscriptDoc doc;
    doc.segments = out->segments;
    doc.words = out->words;
    if (auto w = util::atomic_write(json_path, util::to_json_pretty(doc.to_json())); !w)
      return fail(fmt::format("write transcript.json: {}", w.error()));
  } else {
    std::error_code ec;
    fs::remove(json_path, ec);
  }
  app.emit("video://transcribed", Json(id));
  return std::move(out->text);
}

void transcribe_best_effort(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  if (auto dir = storage::video_dir(app, prompt_id, video_id)) {
    std::error_code ec;
    if (fs::exists(*dir / storage::TRANSCRIPT_TXT, ec)) return;
  }
  auto& whisper = app.state_or_default<whisper::types::WhisperState>();
  auto r = transcribe_video(app, whisper, prompt_id, video_id);
  if (!r) std::fprintf(stderr, "[korvale video] transcription skipped for %.*s: %s\n", int(video_id.size()),
                       video_id.data(), r.error().c_str());
}

Result<Json> video_transcribe(const fw::AppHandle& app, whisper::types::WhisperState& whisper, std::string id) {
  auto active = prompts::storage::required_active_prompt_id(app);
  if (!active) return fail(active.error());
  // The transcript files are written with the prompt's folder held.
  auto held = storage::hold_prompt(app, *active);
  if (!held) return fail(held.error());
  auto text = transcribe_video(app, whisper, *active, id);
  if (!text) return fail(text.error());
  auto dir = storage::video_dir(app, *active, id);
  if (!dir) return fail(dir.error());
  Json out = Json::object();
  out["text"] = *text;
  out["path"] = storage::path_text(*dir / storage::TRANSCRIPT_TXT);
  return out;
}

}  // namespace korvale::video::transcription
