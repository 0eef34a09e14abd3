#include "modules/dictation/recordings/commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "modules/llm/transform.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/dictation/recordings/wav.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "platform/opener.hpp"
#include "util/utf8.hpp"

namespace korvale::recordings::commands {

namespace fs = std::filesystem;
using index::RecordingMeta;

namespace {

Services services_for(const fw::AppHandle& app) { return fw::services<Services>(app); }

std::optional<RecordingMeta> find(const fs::path& folder, std::string_view id) {
  auto items = index::read_index(folder);
  auto it = std::find_if(items.begin(), items.end(), [&](const RecordingMeta& m) { return m.id == id; });
  if (it == items.end()) return std::nullopt;
  return *it;
}

}  // namespace

Services Services::defaults() {
  Services s;
  // `transcribe_offline` has no default: the wiring fills the slot.
  s.current_engine_label = [](const fw::AppHandle& app) { return whisper::models::current_engine_label(app); };
  s.translate = [](const fw::AppHandle& app, const std::string& text, const std::string& source,
                   const std::string& target) -> Result<std::string> {
    return llm::transform::llm_translate(app, text, source, target);
  };
  s.open_folder = [](const std::string& path) -> Result<void> {
    auto r = platform::opener::open_url(path);
    if (!r && r.error().kind == platform::opener::OpenError::Kind::Start) return fail(r.error().detail);
    return {};
  };
  return s;
}

Result<Json> recordings_list(const fw::AppHandle& app) {
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  Json out = Json::array();
  for (const auto& m : index::list_metas_at(*folder)) out.push_back(index::entry_for(*folder, m));
  return out;
}

Result<void> recordings_delete(const fw::AppHandle& app, std::string id) {
  if (!index::valid_id(id)) return fail("invalid id");
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  if (auto r = index::delete_at(*folder, id); !r) return r;
  app.emit("recordings://changed", nullptr);
  return {};
}

Result<void> recordings_set_favorite(const fw::AppHandle& app, std::string id, bool favorite) {
  if (!index::valid_id(id)) return fail("invalid id");
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  if (auto r = index::update_meta_at(*folder, id, index::favorite_change(favorite)); !r) return fail(r.error());
  app.emit("recordings://changed", nullptr);
  return {};
}

Result<fw::Bytes> recordings_read_audio(const fw::AppHandle& app, std::string id) {
  if (!index::valid_id(id)) return fail("invalid id");
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  auto meta = find(*folder, id);
  if (!meta) return fail("recording not found");
  if (!index::plain_file_name(meta->audio_file)) return fail("read audio: invalid file name");
  auto bytes = wav::read_all(*folder / meta->audio_file);
  if (!bytes) return fail(fmt::format("read audio: {}", bytes.error()));
  return fw::Bytes(bytes->begin(), bytes->end());
}

Result<void> recordings_open_folder(const fw::AppHandle& app) {
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(fmt::format("mkdir: {}", ec.message()));
  const std::string path = folder->string();
  if (!util::valid_utf8(path)) return fail("non-utf8 path");
  if (auto r = services_for(app).open_folder(path); !r) return fail(fmt::format("open: {}", r.error()));
  return {};
}

Result<void> recordings_clear_all(const fw::AppHandle& app) {
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  if (auto r = index::clear_all_at(*folder); !r) return r;
  app.emit("recordings://changed", nullptr);
  return {};
}

Result<std::string> recordings_retranscribe(const fw::AppHandle& app, std::string id) {
  if (!index::valid_id(id)) return fail("invalid id");
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  auto meta = find(*folder, id);
  if (!meta) return fail("recording not found");
  if (!index::plain_file_name(meta->audio_file)) return fail("read wav: invalid file name");
  auto wav = wav::read_wav_mono16(*folder / meta->audio_file);
  if (!wav) return fail(wav.error());
  const Services svc = services_for(app);
  auto text = svc.transcribe_offline(app, std::move(wav->first), wav->second, meta->language);
  if (!text) return fail(text.error());
  const std::string transcript = index::trim_white(*text);

  std::string model;
  if (auto st = settings::io::settings_load(app)) model = st->whisper_model;
  const std::string engine = svc.current_engine_label(app);

  std::optional<std::string> translation, translation_lang;
  if (meta->translation_lang && !transcript.empty()) {
    auto t = svc.translate(app, transcript, meta->language.value_or("auto"), *meta->translation_lang);
    if (t && !index::trim_white(*t).empty()) {
      translation = *t;
      translation_lang = meta->translation_lang;
    }
  }
  auto updated = index::update_meta_at(
      *folder, id,
      index::retranscription_change(transcript, model, engine, meta->language, translation, translation_lang));
  if (!updated) return fail(updated.error());
  if (!updated->text_file.empty() && index::plain_file_name(updated->text_file))
    (void)wav::atomic_write(*folder / updated->text_file, "txt.partial", transcript);
  app.emit("recordings://changed", nullptr);
  return transcript;
}

Result<std::string> recordings_translate(const fw::AppHandle& app, std::string id, std::string target_lang) {
  if (!index::valid_id(id)) return fail("invalid id");
  auto folder = index::recordings_dir(app);
  if (!folder) return fail(folder.error());
  auto meta = find(*folder, id);
  if (!meta) return fail("recording not found");
  auto t = services_for(app).translate(app, meta->transcript, meta->language.value_or("auto"), target_lang);
  if (!t) return fail(t.error());
  auto updated = index::update_meta_at(*folder, id, index::translation_change(*t, target_lang));
  if (!updated) return fail(updated.error());
  app.emit("recordings://changed", nullptr);
  return *t;
}

}  // namespace korvale::recordings::commands
