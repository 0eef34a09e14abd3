// A pick driven the way the product drives it: `pick` waits on a worker while
// the pickers' page answers through IPC commands on the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch/harness.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "platform/hotkeys_testing.hpp"
#include "platform/testing.hpp"

namespace korvale::test {
namespace {

namespace rp = region_picker;
namespace pt = platform::testing;

TEST(RegionPickerIpc, PickAnsweredThroughCommands) {
  pt::reset();
  pt::hotkeys::reset();
  testsupport::DispatchApp app(korvale_lib::commands::BodyTable::defaults());
  auto& state = app.app().state<rp::RegionPickerState>()->get();
  auto job = app.app().runtime().spawn([a = app.app()] { return rp::pick(a); });
  auto is_pending = [&] {
    std::lock_guard lock(state.mu);
    return state.pending.has_value();
  };
  // Generous: a loaded CI machine may take a while to start the worker.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_pending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(is_pending());

  pt::set_pointer({300, 200});
  EXPECT_EQ(testsupport::picture(app.call("region_pick_anchor", Json::object(), "region-picker")),
            (Json{{"ok", nullptr}}));
  pt::set_pointer({100, 250});
  EXPECT_EQ(testsupport::picture(app.call("region_pick_complete", Json::object(), "region-picker")),
            (Json{{"ok", nullptr}}));
  auto r = job.join();
  ASSERT_TRUE(r && *r) << (r ? r->error() : "no result");
  EXPECT_EQ(**r, (rp::Region{1, 100, 200, 200, 50}));
  EXPECT_FALSE(app.app().window("region-picker")->is_visible());

  // Nothing pending: the commands still reply null.
  EXPECT_EQ(testsupport::picture(app.call("region_pick_cancel", Json::object(), "region-picker")),
            (Json{{"ok", nullptr}}));
  pt::reset();
}

}  // namespace
}  // namespace korvale::test
