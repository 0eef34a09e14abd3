#include "modules/hotkeys/hotkeys.hpp"

namespace korvale::hotkeys {

Result<void> install(const fw::AppHandle&) { return {}; }

}  // namespace korvale::hotkeys
