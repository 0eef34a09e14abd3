// Press, release, hands-free capture, cancel and finish-now, with the test
// audio host, a scripted speech-to-text and timings a tenth of the real ones
// (so a press held "2 s" is held 200 ms of the test clock, a tap is 10 ms).
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"
#include "modules/ui/window/overlay.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace dg = korvale::dictation::gesture;
namespace dc = korvale::dictation::control;
namespace ds = korvale::dictation::state;

namespace {

class Lifecycle : public DictationFixture {
 protected:
  // Presses, waits for the second of audio, and (with `cue`) for the start cue.
  void press_and_capture(const fw::AppHandle& app, AudioState& s, bool cue = true) {
    auto r = dg::dictate_press(app);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(samples_reach(s, 16000));
    if (cue) {
      ASSERT_TRUE(eventually([&] { return !cues().empty(); }));
    }
  }
};

TEST_F(Lifecycle, PressHeldTwoSecondsIsTypedCopiedMirroredAndStored) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    press_and_capture(app, s);
    advance(200);
    ASSERT_TRUE(dg::dictate_release(app));
    ASSERT_TRUE(saw("dictate://done"));
    EXPECT_EQ(library_size(app), 1u);
    EXPECT_EQ(ds::last_transcript(app), "hello world");
  });
  ASSERT_TRUE(h);
  EXPECT_EQ(dictate_names(), (std::vector<std::string>{"dictate://show", "dictate://record-start",
                                                       "dictate://record-stop", "dictate://done"}));
  EXPECT_EQ(named("dictate://record-start")[0].payload, nullptr);
  EXPECT_EQ(named("dictate://done")[0].payload.dump(),
            R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})");
  EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(typed(), "hello world");
  EXPECT_EQ(pasteboard(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(mirrored(), std::vector<std::string>{"draft:hello world"});
  EXPECT_EQ(speech_stops_.load(), 1);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].samples.size(), 16000u);
  EXPECT_EQ(seen()[0].sample_rate, 16000u);
  EXPECT_FALSE(ds::flags(*h).recording);
}

TEST_F(Lifecycle, ReleaseAt10msIsATapThatTurnsDictationModeOn) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    timings(app, [](auto& t) { t.start_cue = std::chrono::seconds(60); });
    press_and_capture(app, s, /*cue=*/false);
    advance(10);
    ASSERT_TRUE(dg::dictate_release(app));
    EXPECT_TRUE(window::overlay::dictation_overlay_is_visible(app));
    EXPECT_FALSE(window::overlay::cells(app).transient);
  });
  ASSERT_TRUE(h);
  EXPECT_TRUE(cues().empty());
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(named("dictate://record-stop").empty());
  EXPECT_TRUE(cursor::watch::cells(*h).overlay_up);
  auto shows = named("dictate://show");
  ASSERT_EQ(shows.size(), 2u);
  EXPECT_EQ(shows[0].payload, (Json{{"transient", true}}));
  EXPECT_EQ(shows[1].payload, (Json{{"transient", false}}));
}

TEST_F(Lifecycle, QuickRepressPlaysOnlyTheSecondCaptureCue) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    timings(app, [](auto& t) { t.start_cue = std::chrono::milliseconds(60); });
    ASSERT_TRUE(dg::dictate_press(app));
    advance(10);
    ASSERT_TRUE(dg::dictate_release(app));  // a tap
    advance(5);
    press_and_capture(app, s);
    advance(200);
    ASSERT_TRUE(dg::dictate_release(app));
    ASSERT_TRUE(saw("dictate://done"));
  });
  EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(named("dictate://record-start").size(), 2u);
}

TEST_F(Lifecycle, PressHeldPastTheTimeOutIsCancelledAndItsReleaseIsATap) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    prepare(app);
    timings(app, [](auto& t) { t.press_timeout = std::chrono::milliseconds(40); });
    ASSERT_TRUE(dg::dictate_press(app));
    ASSERT_TRUE(saw("dictate://cancelled"));
    advance(30'001);
    ASSERT_TRUE(dg::dictate_release(app));
  });
  ASSERT_TRUE(h);
  EXPECT_EQ(dictate_names(), (std::vector<std::string>{"dictate://show", "dictate://record-start",
                                                       "dictate://record-stop", "dictate://cancelled",
                                                       "dictate://show"}));
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(cursor::watch::cells(*h).overlay_up);
}

TEST_F(Lifecycle, HandsFreeTapAnnouncesAndASecondTapFinishesTyped) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    timings(app, [](auto& t) { t.hf_announce = std::chrono::seconds(60); });
    ASSERT_TRUE(dg::hands_free_down(app));
    ASSERT_TRUE(samples_reach(s, 16000));
    EXPECT_TRUE(events("dictate://").empty());  // nothing shows on the way down
    dg::hands_free_up(app, 10);
    EXPECT_EQ(named("dictate://record-start").at(0).payload, (Json{{"mode", "hands-free"}}));
    EXPECT_EQ(cues(), std::vector<uint8_t>{0});
    EXPECT_TRUE(ds::flags(app).recording);
    ASSERT_TRUE(dg::hands_free_down(app));
    dg::hands_free_up(app, 8);
    ASSERT_TRUE(saw("dictate://done"));
  });
  EXPECT_EQ(named("dictate://done")[0].payload["pasted"], true);
  EXPECT_EQ(typed(), "hello world");
  EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));
}

TEST_F(Lifecycle, HandsFreeHeldTwoSecondsIsAnnouncedThenFinishedOnRelease) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    ASSERT_TRUE(dg::hands_free_down(app));
    ASSERT_TRUE(saw("dictate://record-start"));  // announced by its timer
    ASSERT_TRUE(samples_reach(s, 16000));
    dg::hands_free_up(app, 200);
    ASSERT_TRUE(saw("dictate://done"));
  });
  EXPECT_EQ(typed(), "hello world");
  EXPECT_EQ(named("dictate://record-start").size(), 1u);
}

TEST_F(Lifecycle, HandsFreeWithAnotherKeyIsDroppedWithoutAnyEvent) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    prepare(app);
    timings(app, [](auto& t) { t.hf_announce = std::chrono::seconds(60); });
    ASSERT_TRUE(dg::hands_free_down(app));
    dg::hands_free_key(app);
    dg::hands_free_up(app, 10);
  });
  ASSERT_TRUE(h);
  EXPECT_TRUE(events("dictate://").empty());
  EXPECT_TRUE(cues().empty());
  EXPECT_FALSE(ds::flags(*h).recording);
  EXPECT_FALSE(ds::flags(*h).hands_free_active);
}

TEST_F(Lifecycle, HandsFreeLimitFinishesTheCapture) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    timings(app, [](auto& t) {
      t.hf_announce = std::chrono::seconds(60);
      t.hf_limit = std::chrono::milliseconds(80);
    });
    ASSERT_TRUE(dg::hands_free_down(app));
    ASSERT_TRUE(samples_reach(s, 16000));
    dg::hands_free_up(app, 10);  // announced; goes on
    ASSERT_TRUE(saw("dictate://done"));
  });
  EXPECT_EQ(named("dictate://done")[0].payload["pasted"], true);
}

TEST_F(Lifecycle, HandsFreeEndedByAReleaseLeavesTheNextPressWorking) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    prepare(app);
    ASSERT_TRUE(dg::hands_free_down(app));
    ASSERT_TRUE(dg::dictate_release(app));  // no press: a tap that drops the capture
    EXPECT_FALSE(ds::flags(app).hands_free_active);
    ASSERT_TRUE(dg::dictate_press(app));
    EXPECT_TRUE(ds::flags(app).recording);
    EXPECT_TRUE(dc::dictate_cancel(app));
  });
  ASSERT_TRUE(h);
  EXPECT_EQ(named("dictate://record-start").size(), 1u);
}

TEST_F(Lifecycle, CancelAndFinishNow) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app);
    // Idle: nothing at all.
    EXPECT_TRUE(dc::dictate_cancel(app));
    EXPECT_TRUE(dc::dictate_finish_now(app));
    EXPECT_TRUE(events("dictate://").empty());
    // Finish-now of a press: copied, not typed; a second one does nothing.
    press_and_capture(app, s);
    EXPECT_TRUE(dc::dictate_finish_now(app));
    EXPECT_TRUE(dc::dictate_finish_now(app));
    ASSERT_TRUE(saw("dictate://done"));
    EXPECT_FALSE(ds::take_press_start(app));
    // Hiding the overlay cancels a running capture: no transcription.
    clear_events();
    press_and_capture(app, s, false);
    ASSERT_TRUE(window::overlay::dictation_overlay_hide(app));
  });
  ASSERT_TRUE(h);
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(pasteboard(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(dictate_names(), (std::vector<std::string>{"dictate://show", "dictate://record-start",
                                                       "dictate://record-stop", "dictate://cancelled",
                                                       "dictate://hide"}));
  EXPECT_FALSE(ds::flags(*h).recording);
}

TEST_F(Lifecycle, WithoutOnboardingAPressShowsTheMainWindowAndAReleaseDoesNothing) {
  run_on_worker([&](const fw::AppHandle& app) {
    prepare(app, Json{{"onboarded", false}});
    ASSERT_TRUE(dg::dictate_press(app));
    ASSERT_TRUE(dg::dictate_release(app));
    EXPECT_FALSE(ds::flags(app).recording);
    EXPECT_FALSE(cursor::watch::cells(app).overlay_up);
  });
  EXPECT_TRUE(events("dictate://").empty());
  EXPECT_EQ(speech_stops_.load(), 0);
}

TEST_F(Lifecycle, MissingPermissionsAreAskedForAndAFailedStartIsReported) {
  run_on_worker([&](const fw::AppHandle& app) {
    (void)prepare(app);
    platform::permissions::set_granted(platform::permissions::Permission::PostEvent, false);
    ASSERT_TRUE(dg::dictate_press(app));
    ASSERT_TRUE(dg::hands_free_down(app));
    platform::permissions::set_granted(platform::permissions::Permission::Accessibility, false);
    ASSERT_TRUE(dg::dictate_release(app));
    platform::permissions::reset();
    edit_services(app, [](auto& svc) { svc.microphone_authorized = [] { return false; }; });
    EXPECT_EQ(dg::dictate_press(app).error(), "mic permission denied");
    EXPECT_EQ(dg::hands_free_down(app).error(), "mic permission denied");
    EXPECT_FALSE(ds::flags(app).recording);
  });
  std::vector<Json> asked;
  for (auto& e : named("dictate://need-permission")) asked.push_back(e.payload);
  EXPECT_EQ(asked, (std::vector<Json>{"post_event", "post_event", "accessibility"}));
  ASSERT_EQ(named("dictate://error").size(), 2u);
  EXPECT_EQ(named("dictate://error")[0].payload, "mic permission denied");
}

}  // namespace
