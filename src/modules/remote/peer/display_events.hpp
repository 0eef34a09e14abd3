// Changes of the display set that the display thread re-reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/result.hpp"

namespace korvale::remote::display_events {

// Set when screens appear or go (virtual screens included); taken by the
// display thread, which then confirms the new set.
inline std::atomic<bool> DIRTY{false};
// True while the reconfiguration observer is registered (once per process).
inline std::atomic<bool> REGISTERED{false};

// The reconfiguration observer: a notice after a change (no begin bit) sets
// DIRTY; notices before a change are ignored. Returns at once.
void on_reconfigure(std::uint32_t display_id, std::uint32_t flags);

// Registers `on_reconfigure` with the display registry unless it already is.
// Fails only when the registry refuses the observer.
Result<void> register_once();

}  // namespace korvale::remote::display_events
