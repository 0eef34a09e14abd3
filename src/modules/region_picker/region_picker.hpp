// The one pending region pick.
#pragma once

#include <mutex>

namespace korvale::region_picker {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct RegionPickerState {
  std::mutex mu;
};

}  // namespace korvale::region_picker
