// Setup pieces whose owners land in later changes; each is replaced by the
// owner's call when it arrives.
#include "lib/setup.hpp"

#include "modules/tray/tray.hpp"

#include "lib/dispatch.hpp"

namespace korvale_lib {

using namespace korvale;

fw::InvokeHandler invoke_handler() { return dispatch::handler(); }

Result<void> install_tray(const fw::AppHandle& app) { return tray::install(app); }

void install_taps(const fw::AppHandle&) {}


}  // namespace korvale_lib
