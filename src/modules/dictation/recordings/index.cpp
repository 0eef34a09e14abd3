#include "modules/dictation/recordings/index.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "modules/library/prompts/storage.hpp"
#include "modules/dictation/recordings/wav.hpp"
#include "modules/speech/whisper/resample.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/utf.hpp"
#include "util/utf8.hpp"

namespace korvale::recordings::index {

namespace fs = std::filesystem;

namespace {

// Serialises every read-change-write of an index in this process.
std::mutex& index_lock() {
  static std::mutex mu;
  return mu;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trim(std::u32string s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}


bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// The entries of the index for a change. A file that exists but cannot be
// read or parsed is moved aside first, so writing a new index never destroys
// what it held.
Result<std::vector<RecordingMeta>> load_for_change(const fs::path& folder) {
  const fs::path path = folder / kIndexName;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::vector<RecordingMeta>{};
  std::string reason;
  if (auto text = wav::read_all(path)) {
    auto lib = util::read_record<Library>(*text);
    if (lib) return std::move(lib->items);
    reason = lib.error();
  } else {
    reason = text.error();
  }
  fs::path aside = folder / fmt::format("{}.corrupt-{}", kIndexName, now_secs());
  for (int n = 2; file_exists(aside) && n < 1000; ++n)
    aside = folder / fmt::format("{}.corrupt-{}-{}", kIndexName, now_secs(), n);
  fs::rename(path, aside, ec);
  if (ec) {
    util::logf("recordings", "index unreadable ({}) and cannot be kept aside: {}", reason, ec.message());
    return fail(fmt::format("index unreadable: {}", reason));
  }
  util::logf("recordings", "index unreadable ({}); kept aside as {}", reason, aside.filename().string());
  return std::vector<RecordingMeta>{};
}

Result<RecordingMeta> save_locked(const fs::path& folder, const NewRecording& rec, std::span<const float> samples) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("mkdir: {}", ec.message()));
  const std::string base = unique_base(folder, sanitize_base(rec.transcript));
  const std::string wav_name = base + ".wav", txt_name = base + ".txt";
  if (auto r = wav::write_wav_mono16(folder / wav_name, samples, rec.sample_rate); !r) return fail(r.error());
  if (auto r = wav::atomic_write(folder / txt_name, "txt.partial", rec.transcript); !r) return fail(r.error());
  RecordingMeta meta;
  meta.id = base;
  meta.created_at = rec.created_at;
  meta.duration_ms = rec.duration_ms;
  meta.transcript = rec.transcript;
  meta.language = rec.language;
  meta.model = rec.model;
  meta.engine = rec.engine;
  meta.favorite = false;
  meta.audio_file = wav_name;
  meta.text_file = txt_name;
  meta.sample_rate = rec.sample_rate;
  meta.translation = rec.translation;
  meta.translation_lang = rec.translation_lang;
  auto items = load_for_change(folder);
  if (!items) return fail(items.error());
  items->push_back(meta);
  if (auto r = write_index(folder, *items); !r) return fail(r.error());
  return meta;
}

// Moves the older sub-folders (audio.wav + meta.json each) into the flat
// layout. Runs under the index lock.
void migrate_locked(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  struct Moved {
    fs::path sub;
    fs::path wav;  // where audio.wav went
    fs::path txt;
  };
  std::vector<Moved> moved;
  std::vector<RecordingMeta> metas;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_directory(e2) || e2) continue;
    const fs::path sub = it->path();
    auto text = wav::read_all(sub / "meta.json");
    if (!text) continue;
    auto meta = util::read_record<RecordingMeta>(*text);
    if (!meta || !file_exists(sub / "audio.wav")) continue;
    const std::string base = unique_base(folder, sanitize_base(meta->transcript));
    const fs::path wav_path = folder / (base + ".wav");
    fs::rename(sub / "audio.wav", wav_path, e2);
    if (e2) continue;
    const fs::path txt_path = folder / (base + ".txt");
    (void)wav::atomic_write(txt_path, "txt.partial", meta->transcript);
    meta->id = base;
    meta->audio_file = base + ".wav";
    meta->text_file = base + ".txt";
    metas.push_back(std::move(*meta));
    moved.push_back({sub, wav_path, txt_path});
  }
  if (metas.empty()) return;
  Result<void> written = fail("");
  if (auto items = load_for_change(folder)) {
    items->insert(items->end(), metas.begin(), metas.end());
    written = write_index(folder, *items);
  } else {
    written = fail(items.error());
  }
  if (written) {
    for (const auto& m : moved) fs::remove_all(m.sub, ec);
    return;
  }
  // The index does not name them: put every WAV back where it came from so
  // the next listing tries again, and drop the text files written here.
  util::logf("recordings", "moving older recordings in failed: {}", written.error());
  for (const auto& m : moved) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::error_code e3;
      fs::rename(m.wav, m.sub / "audio.wav", e3);
      if (!e3) break;
    }
    fs::remove(m.txt, ec);
  }
}

}  // namespace

// -- records ------------------------------------------------------------------------

Json RecordingMeta::to_json() const { return util::write_fields(*this); }

// -- places and the index file ------------------------------------------------------

Result<fs::path> recordings_dir(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return fail(root.error());
  return *root / "recordings";
}

std::vector<RecordingMeta> read_index(const fs::path& folder) {
  auto text = wav::read_all(folder / kIndexName);
  if (!text) return {};
  auto lib = util::read_record<Library>(*text);
  if (!lib) return {};
  return std::move(lib->items);
}

std::string encode_index(const std::vector<RecordingMeta>& items) {
  Json arr = Json::array();
  for (const auto& m : items) arr.push_back(m.to_json());
  return util::to_json_pretty(Json{{"items", std::move(arr)}});
}

Result<void> write_index(const fs::path& folder, const std::vector<RecordingMeta>& items) {
  return wav::atomic_write(folder / kIndexName, "json.partial", encode_index(items));
}

std::string trim_white(std::string_view s) { return util::code_points_to_utf8(trim(util::utf8_to_code_points(s))); }

uint64_t now_secs() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

// -- names --------------------------------------------------------------------------

std::string sanitize_base(std::string_view text) {
  // 1. The first line that is not blank.
  std::u32string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    auto cps = util::utf8_to_code_points(l);
    if (!trim(cps).empty()) {
      line = std::move(cps);
      break;
    }
    start = end + 1;
  }
  // 2. Control and reserved characters become spaces.
  for (char32_t& c : line) {
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) c = U' ';
  }
  // 3. Runs of white space become one space; the ends are trimmed.
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : line) {
    if (is_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += U' ';
    pending_space = false;
    joined += c;
  }
  // No ".." anywhere, so the name is always a valid id.
  for (size_t p; (p = joined.find(U"..")) != std::u32string::npos;) joined.erase(p, 1);
  // 4. At most 50 characters.
  if (joined.size() > 50) joined.resize(50);
  // 5. Trim, drop trailing dots, trim.
  joined = trim(joined);
  while (!joined.empty() && joined.back() == U'.') joined.pop_back();
  joined = trim(joined);
  return joined.empty() ? std::string("Dictation") : util::code_points_to_utf8(joined);
}

std::string unique_base(const fs::path& folder, const std::string& base) {
  auto taken = [&](const std::string& b) {
    std::error_code ec;
    return fs::symlink_status(folder / (b + ".wav"), ec).type() != fs::file_type::not_found && !ec;
  };
  if (!taken(base)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({})", base, n);
    if (!taken(candidate)) return candidate;
  }
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

bool plain_file_name(std::string_view name) { return util::validate_id(name).has_value(); }

// -- saving, listing, changing ------------------------------------------------------

Result<RecordingMeta> save_recording_at(const fs::path& folder, const NewRecording& rec,
                                        std::span<const float> samples) {
  std::lock_guard lock(index_lock());
  return save_locked(folder, rec, samples);
}

Result<void> save_dictation(const fw::AppHandle& app, std::span<const float> samples, uint32_t sample_rate,
                            std::string_view source_text, std::string_view text,
                            std::optional<std::string> translation_lang, std::optional<std::string> language,
                            std::string model, std::string engine) {
  NewRecording rec;
  const std::string source = trim_white(source_text);
  if (translation_lang && !source.empty()) {
    rec.transcript = source;
    rec.translation = std::string(text);
    rec.translation_lang = std::move(translation_lang);
  } else {
    rec.transcript = std::string(text);
  }
  auto resampled = whisper::engine::resample_to_16k(samples, sample_rate);
  if (!resampled) return fail(resampled.error());
  auto folder = recordings_dir(app);
  if (!folder) return fail(folder.error());
  rec.created_at = now_secs();
  rec.duration_ms = resampled->size() * 1000 / 16000;
  rec.sample_rate = 16000;
  rec.language = std::move(language);
  rec.model = std::move(model);
  rec.engine = std::move(engine);
  if (auto r = save_recording_at(*folder, rec, *resampled); !r) return fail(r.error());
  app.emit("recordings://changed", nullptr);
  return {};
}

std::vector<RecordingMeta> list_metas_at(const fs::path& folder) {
  std::vector<RecordingMeta> items;
  {
    std::lock_guard lock(index_lock());
    migrate_locked(folder);
    items = read_index(folder);
  }
  std::vector<RecordingMeta> out;
  for (auto& m : items)
    if (plain_file_name(m.audio_file) && file_exists(folder / m.audio_file)) out.push_back(std::move(m));
  std::stable_sort(out.begin(), out.end(),
                   [](const RecordingMeta& a, const RecordingMeta& b) { return a.created_at > b.created_at; });
  return out;
}

Json entry_for(const fs::path& folder, const RecordingMeta& meta) {
  Json j = meta.to_json();
  j["audio_path"] = util::lossy_utf8((folder / meta.audio_file).string());
  return j;
}

Result<void> delete_at(const fs::path& folder, std::string_view id) {
  std::lock_guard lock(index_lock());
  auto items = load_for_change(folder);
  if (!items) return fail(items.error());
  auto it = std::find_if(items->begin(), items->end(), [&](const RecordingMeta& m) { return m.id == id; });
  if (it != items->end()) {
    std::error_code ec;
    if (plain_file_name(it->audio_file)) fs::remove(folder / it->audio_file, ec);
    if (!it->text_file.empty() && plain_file_name(it->text_file)) fs::remove(folder / it->text_file, ec);
  }
  std::erase_if(*items, [&](const RecordingMeta& m) { return m.id == id; });
  return write_index(folder, *items);
}

Result<RecordingMeta> update_meta_at(const fs::path& folder, std::string_view id, const Change& change) {
  std::lock_guard lock(index_lock());
  // A missing or unreadable index has no entry to change: nothing is written.
  auto found = read_index(folder);
  if (std::none_of(found.begin(), found.end(), [&](const RecordingMeta& m) { return m.id == id; }))
    return fail("recording not found");
  auto items = load_for_change(folder);
  if (!items) return fail(items.error());
  auto it = std::find_if(items->begin(), items->end(), [&](const RecordingMeta& m) { return m.id == id; });
  if (it == items->end()) return fail("recording not found");
  change(*it);
  RecordingMeta copy = *it;
  if (auto r = write_index(folder, *items); !r) return fail(r.error());
  return copy;
}

Change favorite_change(bool favorite) {
  return [favorite](RecordingMeta& m) { m.favorite = favorite; };
}

Change translation_change(std::optional<std::string> translation, std::optional<std::string> translation_lang) {
  return [translation = std::move(translation), lang = std::move(translation_lang)](RecordingMeta& m) {
    m.translation = translation;
    m.translation_lang = lang;
  };
}

Change retranscription_change(std::string transcript, std::string model, std::string engine,
                              std::optional<std::string> language, std::optional<std::string> translation,
                              std::optional<std::string> translation_lang) {
  return [=](RecordingMeta& m) {
    m.transcript = transcript;
    m.model = model;
    m.engine = engine;
    m.language = language;
    m.translation = translation;
    m.translation_lang = translation_lang;
  };
}

Result<void> clear_all_at(const fs::path& folder) {
  std::lock_guard lock(index_lock());
  std::error_code ec;
  const auto st = fs::symlink_status(folder, ec);
  if (ec || st.type() == fs::file_type::not_found) return {};
  fs::remove_all(folder, ec);
  if (ec) return fail(fmt::format("remove root: {}", ec.message()));
  return {};
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto folder = recordings_dir(app);
  if (!folder) return {};
  return {{*folder, {std::string(kIndexName), "*.wav", "*.txt"}, 1}};
}

}  // namespace korvale::recordings::index
