// A new press while the previous dictation is still being finished.
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace dg = korvale::dictation::gesture;
namespace dc = korvale::dictation::control;
namespace ds = korvale::dictation::state;
namespace rec = korvale::audio::recording;

namespace {

class Race : public DictationFixture {};

TEST_F(Race, TheFirstDictationKeepsItsSamplesMarksAndLiveText) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = prepare(app, Json{{"whisper_model", "stream"}});
    // The streaming model types "hello" live as soon as a capture starts.
    edit_services(app, [](auto& svc) {
      svc.stt_models = [](const fw::AppHandle&) { return std::vector<rec::SttModel>{{"stream", "speechpack"}}; };
      svc.start_live_session = [](const fw::AppHandle&, uint32_t, const std::string&, const std::string&,
                                  std::shared_ptr<nemotron::stream::DeltaSink> sink) -> Result<rec::LiveSender> {
        if (sink) sink->apply("hello");
        return rec::LiveSender([](std::vector<float>) {});
      };
    });
    script(Transcription{"hello", "hello", {{"hello", 0.0f, 0.5f}}, std::nullopt, 1.0f});
    close_gate();

    ASSERT_TRUE(dg::dictate_press(app));
    ASSERT_TRUE(samples_reach(s, 16000));
    ASSERT_TRUE(eventually([] { return typed() == "hello"; }));
    audio::recording::note_snap(app, 7, 0.8f);
    advance(200);
    ASSERT_TRUE(dg::dictate_release(app));
    ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));  // the finish waits in transcription

    // A second capture of other audio starts meanwhile and types live too.
    ASSERT_TRUE(platform::testing::audio::configure(
        Json::parse(R"({"devices":[{"name":"Desk Mic","rate":16000,"frames":8000,"value":-0.25}],"default":0})")));
    advance(10);
    ASSERT_TRUE(dg::dictate_press(app));
    ASSERT_TRUE(eventually([&] { return s.snapshot_samples().first.size() == 8000; }));
    ASSERT_TRUE(eventually([] { return typed() == "hellohello"; }));
    audio::recording::note_snap(app, 8, 0.1f);

    open_gate();
    ASSERT_TRUE(saw("dictate://done"));
    EXPECT_TRUE(dc::dictate_cancel(app));
  });
  const auto all = seen();
  ASSERT_FALSE(all.empty());
  const auto& first = all[0];
  ASSERT_EQ(first.samples.size(), 16000u);
  EXPECT_EQ(first.samples.front(), 0.5f);
  EXPECT_EQ(first.samples.back(), 0.5f);
  EXPECT_EQ(first.marks, (std::vector<audio::recording::SnapMark>{{7, 0.8f}}));
  EXPECT_EQ(typed(), "hellohello");  // nothing typed a second time
  EXPECT_EQ(mirrored(), std::vector<std::string>{"draft:hello @screenshot-7"});
  EXPECT_EQ(pasteboard(), std::vector<std::string>{"hello"});
}

}  // namespace
