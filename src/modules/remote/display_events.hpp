// Changes of the display set that the display thread re-reads.
#pragma once

#include <atomic>

namespace korvale::remote::display_events {

// Set when screens appear or go (virtual screens included); taken by the
// display thread, which then confirms the new set.
inline std::atomic<bool> DIRTY{false};

}  // namespace korvale::remote::display_events
