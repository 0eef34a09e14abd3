// The region picker: pickers per display, the pending pick, Escape.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/plugins/global_shortcut.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "platform/hotkeys_testing.hpp"
#include "support/app_fixture.hpp"

namespace korvale::test {
namespace {

namespace rp = region_picker;
namespace pt = platform::testing;
using fw::plugins::GlobalShortcutPlugin;
using Escape = platform::hotkeys::Combo;

const Escape kEscape{0, "Escape"};

class RegionPickerTest : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    pt::hotkeys::reset();
  }
  void configure(fw::Builder& b) override {
    b.plugin(std::make_unique<GlobalShortcutPlugin>());
    b.manage<rp::RegionPickerState>();
  }

  static rp::RegionPickerState& state(const fw::AppHandle& app) { return app.state<rp::RegionPickerState>()->get(); }
  static bool pending(const fw::AppHandle& app) {
    std::lock_guard lock(state(app).mu);
    return state(app).pending.has_value();
  }
  static bool escape_registered(const fw::AppHandle& app) {
    return app.plugin<GlobalShortcutPlugin>()->is_registered(kEscape);
  }
  static bool visible(const fw::AppHandle& app, const std::string& label) {
    auto w = app.window(label);
    return w && w->is_visible();
  }
  static bool ordered_front(const fw::AppHandle& app, const std::string& label) {
    auto j = pt::journal(*app.window(label)->native().value());
    return std::find(j.begin(), j.end(), "orderFrontRegardless") != j.end();
  }
};

TEST(RegionMath, CornersLabelsAndDisplays) {
  pt::reset();  // one 1920 × 1080 display
  struct Case {
    double ax, ay, cx, cy;
    rp::Region want;
  } cases[] = {
      {500.4, 300.6, 100.5, 700.2, {1, 101, 301, 400, 400}},  // the worked example
      {700, 400, 700, 400, {1, 700, 400, 0, 0}},              // a click without movement
      {-300, -200, -100, -50, {std::nullopt, -300, -200, 200, 150}},  // centre on no display
      {1900, 1000, 1940, 1060, {std::nullopt, 1900, 1000, 40, 60}},  // centre right of the edge
  };
  for (auto& c : cases) EXPECT_EQ(rp::region_between(c.ax, c.ay, c.cx, c.cy), c.want) << c.ax << "," << c.ay;
  EXPECT_EQ(rp::picker_label(0), "region-picker");
  EXPECT_EQ(rp::picker_label(1), "region-picker-1");
  EXPECT_EQ(rp::picker_label(12), "region-picker-12");
  EXPECT_EQ((rp::Region{std::nullopt, -1, 2, 3, 4}).to_json().dump(),
            R"({"display":null,"x":-1,"y":2,"width":3,"height":4})");
}

TEST_F(RegionPickerTest, AnchorThenCompleteGivesTheRegion) {
  run_app([&](const fw::AppHandle& app) {
    auto pick = rp::begin_pick(app);
    ASSERT_TRUE(pick) << pick.error();
    EXPECT_TRUE(visible(app, "region-picker"));
    EXPECT_FALSE(app.window("region-picker-1"));  // one display: one picker
    EXPECT_TRUE(escape_registered(app));

    pt::set_pointer({10, 10});
    rp::region_pick_anchor(app, state(app));
    pt::set_pointer({500.4, 300.6});
    rp::region_pick_anchor(app, state(app));  // the second anchor counts
    pt::set_pointer({100.5, 700.2});
    rp::region_pick_complete(app, state(app));

    auto r = pick->wait();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (rp::Region{1, 101, 301, 400, 400}));
    EXPECT_FALSE(pending(app));
    EXPECT_FALSE(visible(app, "region-picker"));
    EXPECT_FALSE(escape_registered(app));
  });
}

TEST_F(RegionPickerTest, CompleteWithoutAnchorAnswersNone) {
  run_app([&](const fw::AppHandle& app) {
    auto pick = rp::begin_pick(app);
    ASSERT_TRUE(pick);
    rp::region_pick_complete(app, state(app));
    auto r = pick->wait();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::nullopt);
    EXPECT_FALSE(visible(app, "region-picker"));
    EXPECT_FALSE(pending(app));
  });
}

TEST_F(RegionPickerTest, SecondPickIsRefusedWhileTheFirstCompletes) {
  run_app([&](const fw::AppHandle& app) {
    auto first = rp::begin_pick(app);
    ASSERT_TRUE(first);
    pt::clear_journal(*app.window("region-picker")->native().value());
    auto second = rp::begin_pick(app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a region pick is already in progress");
    EXPECT_FALSE(ordered_front(app, "region-picker"));

    pt::set_pointer({20, 30});
    rp::region_pick_anchor(app, state(app));
    pt::set_pointer({40, 70});
    rp::region_pick_complete(app, state(app));
    auto r = first->wait();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (rp::Region{1, 20, 30, 20, 40}));
  });
}

TEST_F(RegionPickerTest, EscapePressCancelsAndReleaseDoesNothing) {
  run_app([&](const fw::AppHandle& app) {
    auto pick = rp::begin_pick(app);
    ASSERT_TRUE(pick);
    auto* shortcuts = app.plugin<GlobalShortcutPlugin>();
    EXPECT_TRUE(shortcuts->deliver(kEscape, GlobalShortcutPlugin::KeyState::Released));
    EXPECT_TRUE(pending(app));
    EXPECT_TRUE(shortcuts->deliver(kEscape, GlobalShortcutPlugin::KeyState::Pressed));
    auto r = pick->wait();  // keeps the main loop running for the cancel task
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::nullopt);
    app.main_loop().drain_until([&] { return !visible(app, "region-picker") && !escape_registered(app); });
    EXPECT_FALSE(pending(app));
  });
}

TEST_F(RegionPickerTest, OnePickerPerDisplay) {
  ASSERT_TRUE(pt::set_layout_text(
      R"([{"x":0,"y":0,"width":1440,"height":900,"scale":2},{"x":1440,"y":-100,"width":1920,"height":1080}])"));
  run_app([&](const fw::AppHandle& app) {
    auto pick = rp::begin_pick(app);
    ASSERT_TRUE(pick) << pick.error();
    auto second = app.window("region-picker-1");
    ASSERT_TRUE(second);
    EXPECT_FALSE(app.window("region-picker-2"));
    for (auto label : {"region-picker", "region-picker-1"}) EXPECT_TRUE(visible(app, label)) << label;
    auto n1 = second->native().value();
    EXPECT_EQ(n1->class_name(), window_effects::key_panel::CLASS_NAME);
    EXPECT_EQ(n1->level(), 101);
    EXPECT_EQ(n1->frame(), (platform::Rect{1440, -100, 1920, 1080}));
    EXPECT_EQ(app.window("region-picker")->native().value()->frame(), (platform::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(n1->title(), "Korvale \u2014 select region");
    {
      std::lock_guard lock(state(app).mu);
      EXPECT_EQ(state(app).pending->labels, (std::vector<std::string>{"region-picker", "region-picker-1"}));
    }
    rp::region_pick_cancel(app, state(app));
    EXPECT_EQ(pick->wait().value(), std::nullopt);
    for (auto label : {"region-picker", "region-picker-1"}) EXPECT_FALSE(visible(app, label)) << label;

    // The next pick reuses the kept picker instead of creating another.
    auto again = rp::begin_pick(app);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(app.window("region-picker-1"), second);

    // ensure_pickers_hidden hides every picker but leaves the pick pending.
    rp::ensure_pickers_hidden(app);
    for (auto label : {"region-picker", "region-picker-1"}) EXPECT_FALSE(visible(app, label)) << label;
    EXPECT_TRUE(pending(app));
    EXPECT_TRUE(escape_registered(app));
  });
}

TEST_F(RegionPickerTest, DroppedPickDoesNotBlockTheNext) {
  run_app([&](const fw::AppHandle& app) {
    {
      auto pick = rp::begin_pick(app);
      ASSERT_TRUE(pick);
      EXPECT_TRUE(pending(app));
    }  // the caller went away
    EXPECT_FALSE(pending(app));
    EXPECT_FALSE(visible(app, "region-picker"));
    EXPECT_FALSE(escape_registered(app));

    auto next = rp::begin_pick(app);
    ASSERT_TRUE(next) << next.error();
    rp::region_pick_cancel(app, state(app));
    EXPECT_EQ(next->wait().value(), std::nullopt);

    // A handle dropped after its answer leaves a later pick alone.
    auto later = rp::begin_pick(app);
    ASSERT_TRUE(later);
    { auto done = std::move(*next); }
    EXPECT_TRUE(pending(app));
    rp::region_pick_cancel(app, state(app));
  });
}

TEST_F(RegionPickerTest, MissingPickerWindowOrMonitors) {
  fw::Config no_picker = fw::korvale_config();
  std::erase_if(no_picker.windows, [](const fw::WindowDesc& d) { return d.label == "region-picker"; });
  run_app(
      [&](const fw::AppHandle& app) {
        auto r = rp::pick(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "window region-picker not found");
        EXPECT_FALSE(escape_registered(app));
        EXPECT_FALSE(pending(app));
        for (auto& w : app.windows()) EXPECT_FALSE(w->label().starts_with("region-picker"));
      },
      no_picker);
  run_app([&](const fw::AppHandle& app) {
    pt::set_screens({});
    auto r = rp::pick(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no monitors available");
    EXPECT_FALSE(escape_registered(app));
    EXPECT_FALSE(visible(app, "region-picker"));
  });
}

TEST_F(RegionPickerTest, CommandsWithoutAPendingPick) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(rp::register_escape(app, [] {}));
    auto picker = app.window("region-picker")->native().value();
    pt::clear_journal(*picker);
    rp::region_pick_anchor(app, state(app));
    rp::region_pick_complete(app, state(app));
    rp::region_pick_cancel(app, state(app));
    EXPECT_TRUE(pt::journal(*picker).empty());  // no picker touched
    EXPECT_FALSE(escape_registered(app));      // but Escape is gone
    EXPECT_FALSE(pending(app));
  });
}

}  // namespace
}  // namespace korvale::test
