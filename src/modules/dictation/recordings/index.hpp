// The recordings library on disk: the recordings folder (the content root's
// "recordings"), its index ".library.json" and, beside it, each recording's
// "<id>.wav" and "<id>.txt".
//
// The index is read fresh by every operation; nothing is kept in memory.
// Every read-change-write of the index (saves, deletes, changes of one entry,
// the move of the older one-folder-per-recording layout, clearing) runs under
// one process-wide lock, so concurrent changes never lose each other. An
// index file that exists but cannot be read or parsed reads as an empty
// library; the first change moves it aside (".library.json.corrupt-<unix
// seconds>") instead of writing over the entries it may still hold.
//
// File names taken from the index are used only when each is one plain file
// name; any other name (a path, "..") is never read, removed or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/result.hpp"
#include "util/atomic_file.hpp"

namespace korvale::recordings::index {

// One recording. Written with all thirteen keys in this order, absent
// optional values as null.
struct RecordingMeta {
  std::string id;  // base name of the files; unique in the folder when created
  uint64_t created_at = 0;  // Unix seconds
  uint64_t duration_ms = 0;
  std::string transcript;  // the source-language text when a translation is stored
  std::optional<std::string> language;
  std::string model;
  std::string engine;
  bool favorite = false;
  std::string audio_file;
  std::string text_file;  // empty: none
  uint32_t sample_rate = 0;
  std::optional<std::string> translation;
  std::optional<std::string> translation_lang;

  static constexpr std::string_view json_name = "RecordingMeta";
  static constexpr auto json_fields = std::tuple{
      util::required("id", &RecordingMeta::id),
      util::required("created_at", &RecordingMeta::created_at),
      util::required("duration_ms", &RecordingMeta::duration_ms),
      util::required("transcript", &RecordingMeta::transcript),
      util::optional("language", &RecordingMeta::language),
      util::required("model", &RecordingMeta::model),
      util::required("engine", &RecordingMeta::engine),
      util::required("favorite", &RecordingMeta::favorite),
      util::required("audio_file", &RecordingMeta::audio_file),
      util::defaulted("text_file", &RecordingMeta::text_file),
      util::required("sample_rate", &RecordingMeta::sample_rate),
      util::optional("translation", &RecordingMeta::translation),
      util::optional("translation_lang", &RecordingMeta::translation_lang)};
  Json to_json() const;
  bool operator==(const RecordingMeta&) const = default;
};

// The index document: {"items": [RecordingMeta, …]} in save order.
struct Library {
  std::vector<RecordingMeta> items;
  static constexpr std::string_view json_name = "Library";
  static constexpr auto json_fields = std::tuple{
      util::required("items", &Library::items)};
};

// What a save stores besides the samples.
struct NewRecording {
  std::string transcript;
  std::string model;
  std::string engine;
  std::optional<std::string> translation;
  std::optional<std::string> translation_lang;
  std::optional<std::string> language;
  uint64_t created_at = 0;
  uint64_t duration_ms = 0;
  uint32_t sample_rate = 16000;
};

inline constexpr std::string_view kIndexName = ".library.json";

// `<content root>/recordings`. Error: the content root's ("document_dir: {}").
Result<std::filesystem::path> recordings_dir(const fw::AppHandle& app);

// The index's entries; a missing, unreadable or invalid file gives none.
std::vector<RecordingMeta> read_index(const std::filesystem::path& folder);

// Writes the index pretty-printed (two spaces, no final newline) through
// ".library.json.partial". Errors: "encode index: {}", the atomic write's.
Result<void> write_index(const std::filesystem::path& folder, const std::vector<RecordingMeta>& items);

// The pretty text of the index for `items`.
std::string encode_index(const std::vector<RecordingMeta>& items);

// The base name a transcript suggests: its first non-blank line, control
// characters and / \ : * ? " < > | as spaces, white space collapsed, every
// ".." made ".", at most 50 characters, trailing dots and spaces removed;
// "Dictation" when nothing is left. Always passes `valid_id`.
std::string sanitize_base(std::string_view text);

// `base`, or "base (2)", "base (3)", … : the first whose ".wav" does not exist
// in the folder (a ".txt" alone never counts).
std::string unique_base(const std::filesystem::path& folder, const std::string& base);

// Stores one recording whose samples are at `rec.sample_rate`: WAV, text file,
// then the index entry. Errors: "mkdir: {}", the file writes', the index's.
Result<RecordingMeta> save_recording_at(const std::filesystem::path& folder, const NewRecording& rec,
                                        std::span<const float> samples);

// Stores a finished dictation (resampled to 16 kHz) in the app's library and
// emits "recordings://changed". With a translation language and a non-blank
// source text, the trimmed source is the transcript and `text` the
// translation; otherwise `text` is the transcript.
Result<void> save_dictation(const fw::AppHandle& app, std::span<const float> samples, uint32_t sample_rate,
                            std::string_view source_text, std::string_view text,
                            std::optional<std::string> translation_lang, std::optional<std::string> language,
                            std::string model, std::string engine);

// Moves older sub-folders in, then the indexed recordings whose audio file
// exists, newest first (equal times keep their index order). Never fails.
std::vector<RecordingMeta> list_metas_at(const std::filesystem::path& folder);

// The meta's keys followed by "audio_path" (folder joined with the audio
// file, invalid UTF-8 replaced).
Json entry_for(const std::filesystem::path& folder, const RecordingMeta& meta);

// Not empty and none of "/", "\\", "..", NUL.
bool valid_id(std::string_view id);

// One plain file name (a name from the index that may be touched).
bool plain_file_name(std::string_view name);

// Removes the first entry's files and every entry with the id; an unknown id
// writes the index back unchanged.
Result<void> delete_at(const std::filesystem::path& folder, std::string_view id);

// Applies `change` to the first entry with the id and rewrites the index.
// Error: "recording not found" (nothing written), the index write's.
using Change = std::function<void(RecordingMeta&)>;
Result<RecordingMeta> update_meta_at(const std::filesystem::path& folder, std::string_view id, const Change& change);

Change favorite_change(bool favorite);
Change translation_change(std::optional<std::string> translation, std::optional<std::string> translation_lang);
Change retranscription_change(std::string transcript, std::string model, std::string engine,
                              std::optional<std::string> language, std::optional<std::string> translation,
                              std::optional<std::string> translation_lang);

// Removes the whole folder under the index lock. Error: "remove root: {}".
// No folder is no error.
Result<void> clear_all_at(const std::filesystem::path& folder);

// `s` without Unicode white space at either end.
std::string trim_white(std::string_view s);

// Whole seconds since the Unix epoch; 0 before it.
uint64_t now_secs();

// The temporary siblings of the index, the audio and the transcripts in the
// recordings folder (util::PartialSet).
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

}  // namespace korvale::recordings::index
