#include "modules/settings/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "modules/board/cloud_sync.hpp"
#include "modules/dictation_gesture/dictation_gesture.hpp"
#include "modules/dictation_gesture/macos.hpp"
#include "modules/gesture/macos.hpp"
#include "util/atomic_file.hpp"
#include "util/json_read.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace korvale::settings::io {

namespace fs = std::filesystem;
using types::AppMode;
using types::HotkeyConfig;

namespace {

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kChangedEvent = "settings://changed";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    if (b(i + 1) < lo || b(i + 1) > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((b(i + k) & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Reads a whole file as UTF-8 text; the error is the system's reason.
Result<std::string> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  std::array<char, 16384> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = std::strerror(errno);
      ::close(fd);
      return fail(std::move(why));
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// What a load found on disk, for the save's bookkeeping.
struct Loaded {
  Result<KorvaleSettings> doc;
  // The file exists but could not be read or is not a readable document.
  bool damaged = false;
};

Loaded load_with_status(const fw::AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {fail(path.error()), false};

  KorvaleSettings doc;
  bool fresh = false;
  bool damaged = false;
  bool has_mode = false;
  std::error_code ec;
  fs::file_status st = fs::status(*path, ec);
  if (ec || !fs::exists(st)) {
    fresh = true;
  } else {
    auto text = read_text(*path);
    if (!text) return {fail("read settings: " + text.error()), true};
    auto generic = util::parse_json_text(*text);
    has_mode = generic && generic->is_object() && generic->contains("mode");
    if (auto read = types::read_settings_text(*text)) {
      doc = std::move(*read);
    } else {
      damaged = true;  // the defaults stand in; the save keeps a copy of the file
    }
  }

  // Files from before the mode switch existed used the cloud engines.
  if (!fresh && !has_mode && doc.llm.provider != "local") doc.mode = AppMode::Cloud;

  normalise_dictation_keys(doc.hotkeys);

  // Direct provider access was replaced by the Korvale cloud.
  static constexpr std::array<std::string_view, 5> legacy{"openrouter", "anthropic", "openai", "gemini", "custom"};
  bool is_legacy = false;
  for (auto p : legacy) is_legacy = is_legacy || doc.llm.provider == p;
  if (is_legacy || fresh) {
    doc.llm.provider = "korvale-cloud";
    doc.llm.base_url.clear();
    doc.llm.model.clear();
  }

  // The old five-minute idle default unloaded models too eagerly.
  if (doc.model_idle_unload_minutes == 5) doc.model_idle_unload_minutes = 20;

  return {std::move(doc), damaged};
}

// Keeps the current file's bytes under a sibling name before a save replaces
// it. A hard link needs no read access and copies nothing; a copy is the
// fallback where links are not possible.
void keep_damaged_copy(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  fs::path keep = path;
  keep += fmt::format(".bak-{}", ms);
  if (::link(path.c_str(), keep.c_str()) == 0) {
    util::logf("settings", "kept the unreadable settings file as {}", keep.filename().string());
    return;
  }
  fs::copy_file(path, keep, fs::copy_options::none, ec);
  if (ec) {
    util::logf("settings", "could not keep a copy of the unreadable settings file: {}", ec.message());
  } else {
    util::logf("settings", "kept the unreadable settings file as {}", keep.filename().string());
  }
}

// Rewrites the key tap's cells for the saved dictation keys. Stores are
// ordered so that the tap, which loads the enable flag first, never sees a
// new key code with an old mask.
void apply_dictation_keys(const HotkeyConfig& hotkeys) {
  namespace cells = dictation_gesture::macos;
  constexpr auto rel = std::memory_order_release;
  constexpr auto acq = std::memory_order_acquire;

  if (auto key = dictation_gesture::modifier_token(hotkeys.dictate)) {
    // An unchanged key keeps a press in progress.
    if (!cells::ENABLED.load(acq) || cells::KEYCODE.load(acq) != key->keycode || cells::MASK.load(acq) != key->mask) {
      cells::PRESSED.store(false, rel);
      cells::SUPPRESSED.store(false, rel);
      cells::KEYCODE.store(key->keycode, rel);
      cells::MASK.store(key->mask, rel);
      cells::ENABLED.store(true, rel);
    }
  } else if (cells::ENABLED.load(acq)) {
    // Shortcut text is handled by the global-shortcut layer, not the tap.
    cells::PRESSED.store(false, rel);
    cells::SUPPRESSED.store(false, rel);
    cells::ENABLED.store(false, rel);
  }

  cells::HF_PRESSED.store(false, rel);
  cells::HF_KEYED.store(false, rel);
  if (auto key = dictation_gesture::modifier_token(hotkeys.dictate_hands_free)) {
    cells::HF_KEYCODE.store(key->keycode, rel);
    cells::HF_MASK.store(key->mask, rel);
    cells::HF_ENABLED.store(true, rel);
  } else {
    cells::HF_ENABLED.store(false, rel);
  }
}

// --- Shortcut text ("Cmd+Shift+J") ------------------------------------------

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_key_name(std::string_view token) {
  const std::string t = upper(token);
  auto in_range = [&](std::string_view prefix, int lo, int hi) {
    if (t.size() <= prefix.size() || t.compare(0, prefix.size(), prefix) != 0) return false;
    std::string_view rest = std::string_view(t).substr(prefix.size());
    if (rest.size() > 2 || (rest.size() == 2 && rest[0] == '0')) return false;
    int n = 0;
    for (char c : rest) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= lo && n <= hi;
  };
  if (t.size() == 1) {
    char c = t[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("`\\[],=-.';/").find(c) != std::string_view::npos;
  }
  if (t.size() == 4 && t.compare(0, 3, "KEY") == 0 && t[3] >= 'A' && t[3] <= 'Z') return true;
  if (t.size() == 6 && t.compare(0, 5, "DIGIT") == 0 && t[5] >= '0' && t[5] <= '9') return true;
  if (in_range("F", 1, 24)) return true;
  if (t.size() == 7 && t.compare(0, 6, "NUMPAD") == 0 && t[6] >= '0' && t[6] <= '9') return true;
  if (t.size() == 4 && t.compare(0, 3, "NUM") == 0 && t[3] >= '0' && t[3] <= '9') return true;
  static constexpr std::string_view names[] = {
      "BACKQUOTE", "BACKSLASH", "BRACKETLEFT", "BRACKETRIGHT", "COMMA", "EQUAL", "MINUS", "PERIOD", "QUOTE",
      "SEMICOLON", "SLASH", "BACKSPACE", "CAPSLOCK", "ENTER", "SPACE", "TAB", "DELETE", "END", "HOME", "INSERT",
      "PAGEDOWN", "PAGEUP", "ARROWUP", "ARROWDOWN", "ARROWLEFT", "ARROWRIGHT", "NUMLOCK", "NUMPADADD",
      "NUMPADDECIMAL", "NUMPADDIVIDE", "NUMPADENTER", "NUMPADEQUAL", "NUMPADMULTIPLY", "NUMPADSUBTRACT", "ESCAPE",
      "PRINTSCREEN", "SCROLLLOCK", "PAUSE", "MEDIAPLAYPAUSE", "MEDIAPLAY", "MEDIAPAUSE", "MEDIASTOP",
      "MEDIATRACKNEXT", "MEDIATRACKPREVIOUS", "AUDIOVOLUMEUP", "AUDIOVOLUMEDOWN", "AUDIOVOLUMEMUTE", "UP", "DOWN",
      "LEFT", "RIGHT", "ESC", "NUMADD", "NUMPLUS", "NUMPADPLUS", "NUMDECIMAL", "NUMDIVIDE", "NUMENTER",
      "NUMEQUAL", "NUMMULTIPLY", "NUMSUBTRACT", "PAUSEBREAK", "MEDIATRACKPREV", "VOLUMEUP", "VOLUMEDOWN",
      "VOLUMEMUTE"};
  for (auto n : names)
    if (n == t) return true;
  return false;
}

bool is_modifier_word(std::string_view token) {
  static constexpr std::string_view words[] = {
      "OPTION", "ALT", "CONTROL", "CTRL", "SHIFT", "COMMAND", "CMD", "SUPER", "COMMANDORCONTROL", "COMMANDORCTRL",
      "CMDORCTRL", "CMDORCONTROL"};
  const std::string t = upper(token);
  for (auto w : words)
    if (w == t) return true;
  return false;
}

// Strips ASCII and common Unicode white space (U+00A0, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000, U+1680, U+0085).
std::string_view trim(std::string_view s) {
  auto lead_ws = [](std::string_view v) -> size_t {
    if (v.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(v[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (v.size() >= 2 && c == 0xc2 && (static_cast<unsigned char>(v[1]) == 0xa0 || static_cast<unsigned char>(v[1]) == 0x85)) return 2;
    if (v.size() >= 3) {
      unsigned char c1 = static_cast<unsigned char>(v[1]), c2 = static_cast<unsigned char>(v[2]);
      if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
      if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;
      if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;
      if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;
    }
    return 0;
  };
  auto trail_ws = [&](std::string_view v) -> size_t {
    for (size_t n = 1; n <= 3 && n <= v.size(); ++n)
      if (lead_ws(v.substr(v.size() - n)) == n) return n;
    return 0;
  };
  for (size_t n; (n = lead_ws(s)) > 0;) s.remove_prefix(n);
  for (size_t n; (n = trail_ws(s)) > 0;) s.remove_suffix(n);
  return s;
}

}  // namespace

bool shortcut_parses(std::string_view text) {
  if (text.find('+') == std::string_view::npos) return is_key_name(text);
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (token.empty() || have_key) return false;
    if (!is_modifier_word(token)) {
      if (!is_key_name(token)) return false;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return have_key;
}

Result<fs::path> settings_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir / kFileName;
}

Result<KorvaleSettings> settings_load(const fw::AppHandle& app) { return std::move(load_with_status(app).doc); }

void normalise_dictation_keys(HotkeyConfig& hotkeys) {
  if (!dictation_gesture::modifier_token(hotkeys.dictate) && !shortcut_parses(hotkeys.dictate))
    hotkeys.dictate = types::default_dictate();
  if (!hotkeys.dictate_hands_free.empty() && !dictation_gesture::modifier_token(hotkeys.dictate_hands_free))
    hotkeys.dictate_hands_free = types::default_dictate_hands_free();
  if (hotkeys.dictate_hands_free == hotkeys.dictate) hotkeys.dictate_hands_free.clear();
}

Result<void> atomic_write_json(const fs::path& target, std::string_view bytes) {
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("mkdir: " + ec.message());
  }
  fs::path partial = target;
  partial.replace_extension(fmt::format("json.{}.partial", util::uuid_v4()));
  auto written = util::atomic_write(target, bytes, partial);
  if (!written) {
    // The shared writer also flushes to disk; a failed flush is a failed write.
    const std::string& e = written.error();
    if (e.starts_with("sync: ")) return fail("write: " + e.substr(6));
    return fail(e);
  }
  return {};
}

Result<void> settings_save(const fw::AppHandle& app, const KorvaleSettings& doc) {
  Loaded previous = load_with_status(app);
  const bool was_syncing = previous.doc && previous.doc->board_cloud_sync;

  auto path = settings_path(app);
  if (!path) return fail(path.error());

  // An infinity or NaN would be written as null, and every later load would
  // then fall back to the defaults.
  if (std::string bad = types::check_finite(doc); !bad.empty()) return fail("serialize: " + bad);
  std::string bytes = types::write_pretty(doc);

  if (previous.damaged) keep_damaged_copy(*path);
  if (auto written = atomic_write_json(*path, bytes); !written) return written;

  app.emit(kChangedEvent, types::to_json(doc));
  gesture::macos::set_enabled(doc.trackpad_gesture);
  apply_dictation_keys(doc.hotkeys);
  if (doc.board_cloud_sync && !was_syncing) board::sync::spawn_push_all(app);
  return {};
}

bool is_onboarded(const fw::AppHandle& app) {
  auto doc = settings_load(app);
  return doc ? doc->onboarded : true;
}

}  // namespace korvale::settings::io
