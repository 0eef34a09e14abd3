// Changes of the display set that the display thread re-reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::remote::display_events {

// One application's mark of a changed display set.
struct Marks {
  // Set when screens appear or go (virtual screens included); taken by the
  // display thread, which then confirms the new set.
  std::atomic<bool> DIRTY{false};
};

// `app`'s marks.
std::shared_ptr<Marks> marks_of(const fw::AppHandle& app);
// The running application's marks; null while there is none.
std::shared_ptr<Marks> marks();
// Sets the running application's DIRTY (nothing without one).
void mark_dirty();
// Takes the running application's DIRTY: whether it was set.
bool take_dirty();

// True while the reconfiguration observer is registered with the display
// registry. The registry is the process's and the observer stays with it,
// so this is the one cell of the process: it records that registration and
// is never reset to false while the observer stays registered.
inline std::atomic<bool> REGISTERED{false};

// The reconfiguration observer: a notice after a change (no begin bit) sets
// the running application's DIRTY; notices before a change are ignored.
// Returns at once.
void on_reconfigure(std::uint32_t display_id, std::uint32_t flags);

// Registers `on_reconfigure` with the display registry unless it already is.
// Fails only when the registry refuses the observer.
Result<void> register_once();

}  // namespace korvale::remote::display_events
