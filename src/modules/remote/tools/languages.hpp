// The phone's dictation languages: the language spoken, whether to
// translate, and into which language, on the settings document.
//
// The lists offered depend on the speech model in use: an English-only model
// offers English alone ("locked"); a catalogue model with its own languages
// offers those; otherwise every language of the Whisper list. Targets are
// always the Whisper list. Pinned languages ("en", "auto" and the user's
// favourites) come first in both lists, each group in its own order.
//
// Answers are queued with remote::session::push_latest_to_viewer. The phone
// is never sent an error; failures are one line on standard error
// ("remote/languages: …"). Blocking (settings and catalogue files): call the
// functions from runtime workers. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::languages {

// The "languages" message for the current settings. Errors: the settings'.
Result<protocol::host::Languages> state(const fw::AppHandle& app);

// How many languages are pinned: "en" always, "auto" never, and each other
// distinct favourite once.
std::uint32_t pinned_count(const std::vector<std::string>& favorites);

// "languages" with the state ("remote/languages: read failed: {}" instead).
void send_state(const fw::AppHandle& app);

// Sets `transcribe_language`, the translation switch and its target, saves,
// and answers the new state. Translation is switched off when the spoken
// language is a real language equal to the target. A request whose spoken
// language is neither "auto" nor a code of the language table, or whose
// target is not a code of the Whisper list, changes nothing
// ("remote/languages: refused {}") and is answered with the current state.
void apply(const fw::AppHandle& app, const std::string& transcribe, bool translate, const std::string& target);

}  // namespace korvale::remote::languages
