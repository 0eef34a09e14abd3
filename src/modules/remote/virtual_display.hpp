// Virtual screens created for the phone's session. Releasing an entry's
// handle removes that screen from the system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvale::remote::virtual_display {

struct VirtualScreen {
  uint32_t display_id = 0;
  std::shared_ptr<void> handle;  // the platform object; released with the entry
};

struct ScreenList {
  std::mutex mu;
  std::vector<VirtualScreen> items;
};

// The process-wide list of virtual screens.
ScreenList& SCREENS();

}  // namespace korvale::remote::virtual_display
