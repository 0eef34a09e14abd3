// System audio for the phone: sent only while both flags are true.
#pragma once

#include <atomic>

namespace korvale::remote::audio {

// The user shares the machine's sound with the phone (setting and control message).
inline std::atomic<bool> SHARING{false};
// The phone asked for sound ("set_audio").
inline std::atomic<bool> VIEWER_WANTS{false};

}  // namespace korvale::remote::audio
