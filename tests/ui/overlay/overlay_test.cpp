#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/commands/dictation_hooks.hpp"
#include "modules/ui/window/overlay.hpp"
#include "support/overlay_fixture.hpp"

namespace korvale::test {
namespace {

namespace ov = window::overlay;
namespace cw = cursor::watch;

std::vector<Json> show_payloads(const std::vector<fw::EmittedEvent>& evs) {
  std::vector<Json> out;
  for (auto& e : evs)
    if (e.name == "dictate://show") out.push_back(e.payload);
  return out;
}

TEST_F(OverlayTest, TransientFollowsPressesShowAndAlwaysShow) {
  struct Case {
    bool always_show;
    std::vector<bool> expected;  // transient of press, press, show, press
  };
  const Case cases[] = {{false, {true, true, false, false}}, {true, {false, false, false, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.always_show);
    clear_events();
    run_on_worker([&](const fw::AppHandle& app) {
      write_settings(app, false, c.always_show);
      ASSERT_FALSE(ov::dictation_overlay_is_visible(app));
      ASSERT_TRUE(ov::dictation_overlay_surface_for_press(app));
      EXPECT_TRUE(ov::dictation_overlay_is_visible(app));
      ASSERT_TRUE(ov::dictation_overlay_surface_for_press(app));
      ASSERT_TRUE(ov::dictation_overlay_show(app));
      ASSERT_TRUE(ov::dictation_overlay_surface_for_press(app));
      EXPECT_TRUE(cw::cells(app).overlay_up);
    });
    auto shows = show_payloads(events());
    ASSERT_EQ(shows.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(shows[i], (Json{{"transient", c.expected[i]}})) << i;
  }
}

TEST_F(OverlayTest, ApplyStyleOnlyExactPillGivesThePill) {
  struct Case {
    const char* style;
    bool pill;
  };
  const Case cases[] = {{"pill", true}, {"Pill", false}, {"", false}, {"card", false}};
  run_on_worker([&](const fw::AppHandle& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.style);
      ov::configure_overlay_for_style(app, std::string(c.style) == "pill");
      EXPECT_EQ(cw::cells(app).style_pill.load(), c.pill);
      EXPECT_EQ(cw::cells(app).click_through_override.load(), c.pill ? 0 : 1);
    }
  });
}

TEST_F(OverlayTest, ToggleAnswersWhatItDidAndNeedsTheWindow) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto t1 = ov::dictation_overlay_toggle(app);
    ASSERT_TRUE(t1);
    EXPECT_TRUE(*t1);
    EXPECT_TRUE(ov::dictation_overlay_is_visible(app));
    auto t2 = ov::dictation_overlay_toggle(app);
    ASSERT_TRUE(t2);
    EXPECT_FALSE(*t2);
    EXPECT_FALSE(ov::dictation_overlay_is_visible(app));
    EXPECT_FALSE(cw::cells(app).overlay_up);

    ASSERT_TRUE(app.window("dictation-overlay")->destroy());
    auto t3 = ov::dictation_overlay_toggle(app);
    ASSERT_FALSE(t3);
    EXPECT_EQ(t3.error(), "dictation overlay window not found");
    // Hiding without a window still clears the mode and tells the front end.
    cw::cells(app).overlay_up = true;
    clear_events();
    EXPECT_TRUE(ov::dictation_overlay_hide(app));
    EXPECT_FALSE(cw::cells(app).overlay_up);
    EXPECT_EQ(event_names(), std::vector<std::string>{"dictate://hide"});
  });
}

TEST_F(OverlayTest, HideWhileRecordingCancelsFirst) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    korvale_lib::commands::install_dictation_hooks(app);  // as the program's setup does
    ASSERT_TRUE(ov::dictation_overlay_show(app));
    dictation::state::flags(app).recording = true;
    clear_events();
    ASSERT_TRUE(ov::dictation_overlay_hide(app));
  });
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"dictate://record-stop", "dictate://cancelled", "dictate://hide"}));
  EXPECT_EQ(events().back().payload, Json::object());
  ASSERT_TRUE(h);
  EXPECT_FALSE(dictation::state::flags(*h).recording);
  EXPECT_FALSE(cw::cells(*h).overlay_up);
  EXPECT_EQ(cw::cells(*h).click_through_override.load(), 0);
}

TEST_F(OverlayTest, PillAndCardLandAtTheirPlacesAtScaleTwo) {
  ASSERT_TRUE(platform::testing::set_layout_json(
      Json{{"screens", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800}, {"scale", 2}}})}}));
  run_on_worker([&](const fw::AppHandle& app) {
    auto w = app.window("dictation-overlay");
    ov::configure_overlay_for_style(app, true);
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{280, 0}));
    EXPECT_EQ(w->outer_size().value(), (fw::PhysicalSize{2000, 1600}));
    ov::configure_overlay_for_style(app, false);
    EXPECT_EQ(w->outer_position().value(), (fw::PhysicalPosition{820, 144}));
    EXPECT_EQ(w->outer_size().value(), (fw::PhysicalSize{920, 280}));
  });
}

TEST_F(OverlayTest, StoredPositionCountsOnlyAsIntegersOnADisplay) {
  struct Case {
    const char* name;
    Json x, y;
    fw::PhysicalPosition expected;
  };
  const fw::PhysicalPosition fallback{730, 72};  // (1920 - 460) / 2, 72 below the top
  const Case cases[] = {
      {"fraction", 100.5, 40, fallback},
      {"off display", 5000, 5000, fallback},
      {"string", "300", 200, fallback},
      {"missing", nullptr, nullptr, fallback},
      {"stored", 300, 200, {300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_on_worker([&](const fw::AppHandle& app) {
      auto s = store(app);
      s->clear();
      if (!c.x.is_null()) s->set("dictation.x", c.x);
      if (!c.y.is_null()) s->set("dictation.y", c.y);
      ov::configure_overlay_for_style(app, false);
      EXPECT_EQ(app.window("dictation-overlay")->outer_position().value(), c.expected);
      EXPECT_TRUE(ov::cells(app).positioned);
    });
  }
}

TEST_F(OverlayTest, SetHeightRefusesBadValuesAndSkipsTinyChanges) {
  struct Case {
    double height;
    bool ok;
    uint32_t expected_h;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), false, 140},
      {-5, false, 140},
      {std::numeric_limits<double>::infinity(), false, 140},
      {0, false, 140},
      {1e10, false, 140},
      {140.3, true, 140},
      {200, true, 200},
  };
  run_on_worker([&](const fw::AppHandle& app) {
    auto w = app.window("dictation-overlay");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.height);
      ov::configure_overlay_for_style(app, false);
      auto native = w->native().value();
      platform::testing::clear_journal(*native);
      auto r = ov::dictation_overlay_set_height(app, c.height);
      EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error());
      if (!c.ok) {
        EXPECT_TRUE(platform::testing::journal(*native).empty());
        std::lock_guard lock(ov::cells(app).height_mu);
        EXPECT_EQ(ov::cells(app).height, 140.0);
      }
      EXPECT_EQ(w->inner_size().value(), (fw::PhysicalSize{460, c.expected_h}));
    }
  });
}

TEST_F(OverlayTest, DragFollowsThePointerAndStoresIntegersOnce) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto w = app.window("dictation-overlay");
    ov::configure_overlay_for_style(app, false);
    const auto start = w->outer_position().value();
    platform::testing::set_pointer({100, 100});
    auto first = ov::begin_drag(app);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    auto second = ov::begin_drag(app);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());  // one drag task at most

    platform::testing::set_pointer({160, 130});
    const fw::PhysicalPosition target{start.x + 60, start.y + 30};
    EXPECT_TRUE(eventually([&] { return w->outer_position().value() == target; }));
    EXPECT_FALSE(store(app)->has("dictation.x"));  // nothing stored mid-drag
    ov::dictation_overlay_end_drag(app);
    ASSERT_TRUE((*first)->join());

    auto s = store(app);
    auto x = s->get("dictation.x"), y = s->get("dictation.y");
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(x->is_number_integer() && y->is_number_integer());
    EXPECT_EQ(*x, target.x);
    EXPECT_EQ(*y, target.y);
    EXPECT_TRUE(ov::cells(app).positioned);
    EXPECT_FALSE(ov::cells(app).dragging);
  });
}

TEST_F(OverlayTest, BeginAndEndSpeakUseTheCardThenTheUserStyle) {
  run_on_worker([&](const fw::AppHandle& app) {
    write_settings(app, true, false);
    ov::cells(app).transient = true;
    ov::dictation_overlay_begin_speak(app);
    EXPECT_FALSE(cw::cells(app).style_pill);
    EXPECT_FALSE(ov::cells(app).transient);
    EXPECT_TRUE(cw::cells(app).overlay_up);
    EXPECT_TRUE(ov::dictation_overlay_is_visible(app));
    ov::dictation_overlay_end_speak(app);
    EXPECT_TRUE(cw::cells(app).style_pill);
    EXPECT_TRUE(cw::cells(app).overlay_up);
  });
  EXPECT_TRUE(show_payloads(events()).empty());
}

TEST_F(OverlayTest, SetupMakesTheFloatingWindowsPanels) {
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(app.window("drawing-overlay")->destroy());
    ASSERT_TRUE(ov::ensure_overlay_window_setup(app));
    struct Expect {
      const char* label;
      int64_t level;
    };
    for (auto e : {Expect{"dictation-overlay", 101}, Expect{"recording-toolbar", 1600},
                   Expect{"screenshots-panel", 101}, Expect{"region-picker", 101}}) {
      SCOPED_TRACE(e.label);
      auto n = app.window(e.label)->native().value();
      EXPECT_EQ(n->class_name(), "KorvaleKeyPanel");
      EXPECT_EQ(n->level(), e.level);
    }
    ASSERT_TRUE(app.window("dictation-overlay")->destroy());
    auto r = ov::ensure_overlay_window_setup(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "primary dictation overlay missing");
  });
}

}  // namespace
}  // namespace korvale::test
