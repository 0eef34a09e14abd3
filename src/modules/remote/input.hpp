// The phone's input on this machine: what hosting needs of it so far.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/result.hpp"

namespace korvale::remote::input {

// The paste delay of snips, from the setting "remote_paste_delay_ms".
inline std::atomic<std::uint64_t> PASTE_DELAY_MS{120};

inline constexpr std::uint16_t kKeyCodes = 128;

// Lets go of everything the phone may hold down: a key-up without flags for
// every key code 0–127, in order. The first posting error ends it.
Result<void> release_all();

}  // namespace korvale::remote::input
