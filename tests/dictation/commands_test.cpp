// The overlay's start and the last-transcript commands.
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"
#include "modules/dictation/transform.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace dg = korvale::dictation::gesture;
namespace dc = korvale::dictation::control;
namespace dt = korvale::dictation::transform;
namespace ds = korvale::dictation::state;

namespace {

class Commands : public DictationFixture {};

TEST_F(Commands, ClickStart) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app, Json{{"onboarded", false}});
    cursor::watch::cells(app).overlay_up = true;
    // Before onboarding: no capture.
    EXPECT_TRUE(dg::dictate_click_start(app));
    EXPECT_FALSE(ds::flags(app).recording);
    // Dictation mode off: nothing.
    write_settings(app);
    cursor::watch::cells(app).overlay_up = false;
    EXPECT_TRUE(dg::dictate_click_start(app));
    EXPECT_FALSE(ds::flags(app).recording);
    EXPECT_TRUE(events("dictate://").empty());
    // On: a capture, not typed live, announced with the cue at once.
    cursor::watch::cells(app).overlay_up = true;
    EXPECT_TRUE(dg::dictate_click_start(app));
    EXPECT_TRUE(ds::flags(app).recording);
    EXPECT_FALSE(ds::flags(app).type_mode);
    EXPECT_EQ(cues(), std::vector<uint8_t>{0});
    EXPECT_EQ(dictate_names(), std::vector<std::string>{"dictate://record-start"});
    // Again while it runs: untouched.
    EXPECT_TRUE(dg::dictate_click_start(app));
    EXPECT_EQ(cues(), std::vector<uint8_t>{0});
    ASSERT_TRUE(samples_reach(s, 16000));
    // A quick tap of the dictation key drops it, as any release that comes
    // within the tap time does.
    ASSERT_TRUE(dg::dictate_press(app));
    advance(10);
    ASSERT_TRUE(dg::dictate_release(app));
    EXPECT_FALSE(ds::flags(app).recording);
  });
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(named("dictate://record-start").size(), 1u);
}

TEST_F(Commands, LastTranscript) {
  run_on_worker([&](const fw::AppHandle& app) {
    prepare(app, Json::parse(
                     R"({"transforms":{"selected":"polish","presets":[{"id":"polish","label":"P","sub":"s","system_prompt":"Fix."}]}})"));
    // Nothing delivered yet: nothing to do.
    EXPECT_EQ(dt::dictate_apply_last_transform(app, "nope"), std::string());
    EXPECT_TRUE(dt::dictate_paste_last_transcript(app));
    EXPECT_EQ(typed(), "");

    ds::set_last_transcript(app, "hello world");
    EXPECT_EQ(dt::dictate_apply_last_transform(app, "nope").error(), "unknown transform preset: nope");
    transform_answer(std::string("  \n"));
    EXPECT_EQ(dt::dictate_apply_last_transform(app, "polish"), std::string());
    EXPECT_TRUE(pasteboard().empty());
    transform_answer(fail("model offline"));
    EXPECT_EQ(dt::dictate_apply_last_transform(app, "polish").error(), "model offline");
    transform_answer(std::string(" Hello, world. "));
    EXPECT_EQ(dt::dictate_apply_last_transform(app, "polish"), std::string("Hello, world."));
    EXPECT_EQ(pasteboard(), std::vector<std::string>{"Hello, world."});
    EXPECT_EQ(transform_calls().back(), "Fix.|hello world");
    EXPECT_EQ(ds::last_transcript(app), "hello world");

    EXPECT_TRUE(dt::dictate_paste_last_transcript(app));
    EXPECT_EQ(typed(), "hello world");
    platform::testing::keyboard::clear_posted();
    EXPECT_TRUE(dt::dictate_undo_paste(app));
    EXPECT_TRUE(dt::dictate_undo_paste(app));
    const Json chord = Json::parse(R"([{"code":6,"down":true,"flags":1048576},{"code":6,"down":false,"flags":1048576}])");
    auto posted = platform::testing::keyboard::posted_json();
    ASSERT_EQ(posted.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(posted[i]["code"], chord[i % 2]["code"]);
      EXPECT_EQ(posted[i]["down"], chord[i % 2]["down"]);
      EXPECT_EQ(posted[i]["flags"], chord[i % 2]["flags"]);
    }
    // A typing failure is reported.
    platform::testing::keyboard::fail_sources(1);
    EXPECT_FALSE(dt::dictate_undo_paste(app));
  });
  ASSERT_EQ(named("dictate://error").size(), 1u);
}

}  // namespace
