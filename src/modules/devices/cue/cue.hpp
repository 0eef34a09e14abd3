// Cue sounds: short sounds that tell the user a recording started or stopped,
// and confirm the screenshot hot key.
//
// The sounds are WAV files built into the program. Each is written once into
// a private folder ("korvale-cues" in the user's runtime folder, 0700) under a
// name that changes with its content ("start-<16 hex digits>.wav", the digits
// a SipHash-1-3 of the bytes), and handed from there to a command-line player
// (`aplay -q <file>`, the app's `Services::player`) that runs on its own.
// Nothing here waits for a sound or reports a failure: no player or no folder
// simply means no sound.
//
// Thread-safe; `play` may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "util/atomic_file.hpp"

namespace korvale::cue {

// The cue kinds: 0 start, 1 stop, anything else the pop of the screenshot key.
enum class CueKind : uint8_t { Start = 0, Stop = 1, Snap = 2 };

// The neighbours of the cues, one set per app.
struct Services {
  // The player's program and leading arguments, never empty; the cue file is
  // appended. The real one is {"aplay", "-q"}.
  std::vector<std::string> player;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// The cue state of one app (made fresh with it).
struct CueState {
  // Set by whoever plays the start cue of a capture, just before; stopping
  // the capture plays the stop cue only when it swaps this from true to false.
  std::atomic<bool> START_PLAYED{false};
};
CueState& state(const fw::AppHandle& app);

// Plays the cue with the app's player and returns at once; never fails.
void play(const fw::AppHandle& app, uint8_t kind);
inline void play(const fw::AppHandle& app, CueKind kind) { play(app, static_cast<uint8_t>(kind)); }

// Makes sure the file for `name` and `bytes` exists in the cue folder and
// answers its path (also when writing it failed). The folder is checked
// first (this user's, mode 0700, not a link; created when missing): an empty
// path when it is not private, or when something other than a regular file
// stands under the name. An existing regular file is never rewritten or
// compared; a new one is written through a temporary sibling and renamed
// into place.
std::filesystem::path bundled(std::string_view name, std::span<const unsigned char> bytes);

// The temporary siblings of the cue files (util::PartialSet).
std::vector<util::PartialSet> partial_sets();

// "<name>-<16 lowercase hex digits>.wav" for these bytes.
std::string file_name(std::string_view name, std::span<const unsigned char> bytes);

// The cue folder: $XDG_RUNTIME_DIR/korvale-cues, or, without a runtime
// folder, "korvale-cues-<uid>" in the temporary directory.
std::filesystem::path folder();

// The built-in sounds.
std::span<const unsigned char> start_wav();
std::span<const unsigned char> stop_wav();
std::span<const unsigned char> pop_wav();

// SipHash with `c` compression and `d` finalisation rounds over `bytes` with
// the key (k0, k1). The cue names use c = 1, d = 3 and a zero key over the
// byte count (64-bit little-endian) followed by the bytes.
uint64_t siphash(std::span<const unsigned char> bytes, uint64_t k0, uint64_t k1, int c, int d);

}  // namespace korvale::cue
