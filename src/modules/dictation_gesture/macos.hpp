// Process-wide cells of the dictation key tap.
//
// The tap's installation sets them from the loaded settings; every settings
// save rewrites them (settings::io::settings_save) with release stores, the
// pressed state first and the enable flag last. The tap's callback reads them
// on its own thread with acquire loads, each enable flag before its key code
// and mask.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvale::dictation_gesture::macos {

// The dictation key.
inline std::atomic<bool> ENABLED{false};
inline std::atomic<std::uint16_t> KEYCODE{0};
inline std::atomic<std::uint64_t> MASK{0};
inline std::atomic<bool> PRESSED{false};
inline std::atomic<bool> SUPPRESSED{false};

// The hands-free key.
inline std::atomic<bool> HF_ENABLED{false};
inline std::atomic<std::uint16_t> HF_KEYCODE{0};
inline std::atomic<std::uint64_t> HF_MASK{0};
inline std::atomic<bool> HF_PRESSED{false};
inline std::atomic<bool> HF_KEYED{false};

}  // namespace korvale::dictation_gesture::macos
