// Puts the desktop model and the process-wide cells of remote hosting back
// to their start: a test of the display thread's world begins here.
#pragma once

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/status.hpp"
#include "platform/capture.hpp"
#include "platform/display_registry.hpp"
#include "platform/testing.hpp"

namespace korvale::remote::testing_support {

inline void reset_remote_world() {
  platform::testing::reset();
  platform::capture::testing::reset();
  platform::displays::testing::reset();
  session::reset_for_tests();
  status::reset_for_tests();
  displays::reset_tables_for_tests();
  audio::SHARING = false;
  audio::VIEWER_WANTS = false;
}

}  // namespace korvale::remote::testing_support
