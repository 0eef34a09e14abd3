// Puts the desktop model and the process-wide cells of remote hosting back
// to their start: a test of the display thread's world begins here.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "framework/app.hpp"
#include "modules/remote/host_app.hpp"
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
  if (auto f = audio::flags()) {
    f->SHARING = false;
    f->VIEWER_WANTS = false;
  }
}

// A bare application, remote hosting's running one while this lives (the
// state remote hosting keeps goes with it).
class HostedApp {
 public:
  HostedApp() {
    auto bare = fw::Builder().build({});
    EXPECT_TRUE(bare) << bare.error();
    if (!bare) return;
    app_.emplace(std::move(*bare));
    host_app::APP.reset();
    host_app::APP.set(fw::WeakAppHandle(app_->handle()));
  }
  ~HostedApp() { host_app::APP.reset(); }
  HostedApp(const HostedApp&) = delete;
  HostedApp& operator=(const HostedApp&) = delete;
  fw::AppHandle handle() const { return app_->handle(); }

 private:
  std::optional<fw::App> app_;
};

}  // namespace korvale::remote::testing_support
