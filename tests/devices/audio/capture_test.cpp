// Microphone capture on the test audio host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "devices/audio/audio_fixture.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "platform/keyboard_testing.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace rec = audio::recording;
namespace ta = platform::testing::audio;

namespace {

class Capture : public AudioFixture {};

Json one_device(Json device, Json def = 0) {
  return Json{{"devices", Json::array({std::move(device)})}, {"default", std::move(def)}};
}

}  // namespace

TEST_F(Capture, StereoI16AtFortyEightKilohertzGivesTheFrameMeans) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(rec::start_recording(app, s));
    EXPECT_EQ(cues(), (std::vector<uint8_t>{0}));
    ASSERT_TRUE(samples_reach(s, 72000));
    auto r = rec::stop_recording(app, s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->to_json(), Json::parse(R"({"sample_count":72000,"sample_rate":48000,"duration_ms":1500})"));
    EXPECT_EQ(util::to_json_compact(r->to_json()), R"({"sample_count":72000,"sample_rate":48000,"duration_ms":1500})");
    EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));
    auto [samples, rate] = s.snapshot_samples();
    EXPECT_EQ(rate, 48000u);
    EXPECT_FLOAT_EQ(samples.front(), 16384.0f / 32767.0f);
    EXPECT_FLOAT_EQ(samples.back(), 16384.0f / 32767.0f);
    ASSERT_TRUE(capture_ended());
    EXPECT_EQ(ta::open_streams(), 0u);
    auto devices = named("recorder://active-device");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].payload, "Desk Mic");
    auto levels = named("recorder://level");
    ASSERT_EQ(levels.size(), 150u);  // one per 480-frame block
    EXPECT_EQ(util::to_json_compact(levels[0].payload), R"({"rms":0.50001526,"peak":0.50001526})");
    // The samples stay after the stop, for transcription.
    EXPECT_EQ(rec::stop_recording(app, s)->sample_count, 72000u);
  });
}

TEST_F(Capture, ConversionsOfTheThreeFormats) {
  const int16_t i16[] = {32767, -32768, 0};
  auto a = rec::convert_block(i16, sizeof i16, rec::BlockFormat::I16);
  EXPECT_EQ(a, (std::vector<float>{1.0f, -32768.0f / 32767.0f, 0.0f}));
  EXPECT_NEAR(a[1], -1.0000305f, 1e-7);
  const uint16_t u16[] = {0, 65535};
  EXPECT_EQ(rec::convert_block(u16, sizeof u16, rec::BlockFormat::U16), (std::vector<float>{-1.0f, 1.0f}));
  const float f32[] = {0.25f, -2.0f};
  EXPECT_EQ(rec::convert_block(f32, sizeof f32, rec::BlockFormat::F32), (std::vector<float>{0.25f, -2.0f}));
  // A trailing partial sample is dropped.
  EXPECT_EQ(rec::convert_block(i16, 3, rec::BlockFormat::I16).size(), 1u);

  const float five[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  auto mono = rec::to_mono(five, 2);
  ASSERT_EQ(mono.size(), 3u);
  EXPECT_FLOAT_EQ(mono[0], 0.2f);
  EXPECT_FLOAT_EQ(mono[2], 0.9f);
  EXPECT_EQ(rec::to_mono(five, 1).size(), 5u);
  EXPECT_EQ(rec::level({}), (std::pair<float, float>{0.0f, 0.0f}));
  const float lv[] = {-0.5f, 0.5f};
  EXPECT_EQ(rec::level(lv), (std::pair<float, float>{0.5f, 0.5f}));
}

TEST_F(Capture, ExplicitSamplesAndAnEmptyBlockThroughTheHost) {
  ASSERT_TRUE(ta::configure(one_device({{"name", "Odd"}, {"channels", 2}, {"format", "I16"},
                                        {"samples", {-32768, -32768, 100, 300, 32767}}})));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    ASSERT_TRUE(samples_reach(s, 3));
    auto r = rec::stop_recording(app, s);
    EXPECT_EQ(r->sample_count, 3u);
    auto samples = s.snapshot_samples().first;
    EXPECT_NEAR(samples[0], -1.0000305f, 1e-7);
    EXPECT_FLOAT_EQ(samples[2], 1.0f);
    ASSERT_TRUE(capture_ended());
  });
  clear_events();
  ASSERT_TRUE(ta::configure(one_device({{"name", "Quiet"}, {"block", 0}})));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    ASSERT_TRUE(eventually([&] { return !named("recorder://level").empty(); }));
    EXPECT_EQ(util::to_json_compact(named("recorder://level")[0].payload), R"({"rms":0.0,"peak":0.0})");
    EXPECT_EQ(rec::stop_recording(app, s)->to_json(), Json::parse(R"({"sample_count":0,"sample_rate":48000,"duration_ms":0})"));
    ASSERT_TRUE(capture_ended());
  });
}

// A begin calls its neighbours with no lock held, after it has claimed the
// capture: from within them a second begin is refused, and a stop that comes
// meanwhile waits for the capture it stopped (its device closed) and leaves
// the state idle for the next begin.
TEST_F(Capture, ABeginCallsItsNeighboursUnlockedAndAStopMeanwhileWaitsForItsCapture) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    std::thread stopper;
    std::optional<Result<rec::RecordingResult>> stopped;
    std::atomic<int> calls{0};
    edit_services(app, [&](rec::Services& svc) {
      svc.clear_live_stream = [&](const fw::AppHandle& a) {
        if (calls++ != 0) return;
        EXPECT_EQ(rec::begin_capture(a, s, false).error(), "already recording");
        EXPECT_EQ(s.recording_position_s(), 0.0f);  // claimed, no rate yet
        stopper = std::thread([&s, &stopped, a] { stopped = rec::stop_recording(a, s); });
        // The stop has taken the capture once the state reads idle.
        EXPECT_TRUE(eventually([&] { return !s.recording_position_s(); }));
      };
    });
    ASSERT_TRUE(rec::begin_capture(app, s, true));
    stopper.join();
    ASSERT_TRUE(stopped.has_value() && stopped->has_value());
    // The stop returned after the capture had closed its device.
    auto devices = named("recorder://active-device");
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(devices.back().payload.is_null());
    EXPECT_FALSE(s.active_device());
    EXPECT_TRUE(named("recorder://error").empty());
    // Idle again: the next begin runs and stops as usual.
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    ASSERT_TRUE(samples_reach(s, 1));
    EXPECT_GT(rec::stop_recording(app, s)->sample_count, 0u);
    EXPECT_EQ(calls, 2);
  });
}

TEST_F(Capture, NoInputDeviceFailsLaterAndTheNextStartIsAccepted) {
  ASSERT_TRUE(ta::configure(Json{{"devices", Json::array()}, {"default", nullptr}}));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(rec::start_recording(app, s));
    ASSERT_TRUE(eventually([&] { return !named("recorder://error").empty(); }));
    EXPECT_EQ(named("recorder://error")[0].payload, "no input device available");
    ASSERT_TRUE(capture_ended());
    EXPECT_EQ(named("recorder://active-device").size(), 1u);  // only the end's null
    // The state is idle again without a stop; the stop cue is still owed.
    ASSERT_TRUE(eventually([&] { return !s.recording_position_s(); }));
    auto r = rec::stop_recording(app, s);
    EXPECT_EQ(r->sample_count, 0u);
    EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(rec::start_recording(app, s));
    rec::stop_recording(app, s);
  });
}

TEST_F(Capture, DeviceAndStreamFailuresAreReportedAsEvents) {
  struct Row {
    Json device;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{{"name", "Pro"}, {"format", "I24"}}, "unsupported sample format: I24"},
      {{{"name", "Pro"}, {"format", "F64"}}, "unsupported sample format: F64"},
      {{{"name", "Pro"}, {"fail", {{"config", "busy"}}}}, "default_input_config: busy"},
      {{{"name", "Pro"}, {"format", "U16"}, {"fail", {{"build", "no"}}}}, "build_input_stream(U16): no"},
      {{{"name", "Pro"}, {"fail", {{"play", "gone"}}}}, "stream.play: gone"},
  };
  for (const auto& row : rows) {
    clear_events();
    ASSERT_TRUE(ta::configure(one_device(row.device)));
    run_on_worker([&](const fw::AppHandle& app) {
      auto& s = state(app);
      ASSERT_TRUE(rec::begin_capture(app, s, true));
      ASSERT_TRUE(eventually([&] { return !named("recorder://error").empty(); }));
      EXPECT_EQ(named("recorder://error")[0].payload, row.error);
      ASSERT_TRUE(capture_ended());
      // Idle again without a stop.
      EXPECT_TRUE(eventually([&] { return !s.recording_position_s(); }));
      EXPECT_EQ(ta::open_streams(), 0u);
    });
  }
}

TEST_F(Capture, AStreamErrorIsLoggedAndTheCaptureGoesOn) {
  ASSERT_TRUE(ta::configure(one_device({{"name", "Flaky"}, {"frames", 4800}, {"error_at", 960}})));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(rec::begin_capture(app, s, true));
    ASSERT_TRUE(samples_reach(s, 4800));
    EXPECT_EQ(rec::stop_recording(app, s)->sample_count, 4800u);
    EXPECT_TRUE(named("recorder://error").empty());
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Capture, RefusedStartsTouchNoDevice) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    int clears = 0;
    edit_services(app, [&](auto& svc) { svc.clear_live_stream = [&](const fw::AppHandle&) { ++clears; }; });

    // Already recording: refused, and the running capture's live slot is kept.
    ASSERT_TRUE(rec::begin_capture(app, s, true));
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(rec::start_recording(app, s).error(), "already recording");
    EXPECT_EQ(rec::begin_capture(app, s, false).error(), "already recording");
    EXPECT_EQ(clears, 1);
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
    clear_events();

    platform::permissions::set_granted(platform::permissions::Permission::Microphone, false);
    EXPECT_EQ(rec::start_recording(app, s).error(), "mic permission denied");
    platform::permissions::reset();

    edit_services(app, [](auto& svc) {
      svc.require_installed_stt = [](const fw::AppHandle&, const settings::KorvaleSettings& st) -> Result<void> {
        return fail("Speech model '" + st.whisper_model +
                    "' isn't downloaded yet. Open Settings → Voice → download a model.");
      };
    });
    EXPECT_EQ(rec::start_recording(app, s).error(),
              "Speech model 'medium' isn't downloaded yet. Open Settings → Voice → download a model.");

    settings::KorvaleSettings cloud;
    cloud.mode = settings::types::AppMode::Cloud;
    use_settings(app, cloud);
    EXPECT_EQ(rec::start_recording(app, s).error(), "Sign in to use cloud transcription. Open Settings → Account.");
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(named("recorder://active-device").empty());
    EXPECT_EQ(ta::open_streams(), 0u);
    EXPECT_TRUE(cues().empty() || cues() == (std::vector<uint8_t>{}));

    // Cloud mode with a session needs no local model.
    edit_services(app, [](auto& svc) {
      svc.access_token = [](const fw::AppHandle&) -> std::optional<std::string> { return "token"; };
    });
    ASSERT_TRUE(rec::start_recording(app, s));
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Capture, SettingsLoadErrorsStopAStartButNotABegin) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    edit_services(app, [](auto& svc) {
      svc.load_settings = [](const fw::AppHandle&) -> Result<settings::KorvaleSettings> {
        return fail("read settings: denied");
      };
    });
    EXPECT_EQ(rec::start_recording(app, s).error(), "read settings: denied");
    ASSERT_TRUE(rec::begin_capture(app, s, true));
    ASSERT_TRUE(samples_reach(s, 72000));
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Capture, TheSavedDeviceNameChoosesTheDeviceOrFallsBackToTheDefault) {
  ASSERT_TRUE(ta::configure(Json::parse(R"({"devices":[
      {"name":"Built-in","frames":10},
      {"name":"USB","can_capture":false,"frames":20},
      {"name":"USB","frames":30}],"default":0})")));
  struct Row {
    std::string saved;
    std::string used;
    size_t frames;
  };
  for (const Row& row : std::vector<Row>{{"USB", "USB", 30}, {"Gone Mic", "Built-in", 10}, {"default", "Built-in", 10},
                                         {"", "Built-in", 10}}) {
    clear_events();
    run_on_worker([&](const fw::AppHandle& app) {
      auto& s = state(app);
      settings::KorvaleSettings st;
      st.audio_device = row.saved;
      use_settings(app, st);
      ASSERT_TRUE(rec::begin_capture(app, s, false));
      ASSERT_TRUE(samples_reach(s, row.frames));
      EXPECT_EQ(s.active_device(), row.used);
      EXPECT_EQ(rec::stop_recording(app, s)->sample_count, row.frames) << row.saved;
      ASSERT_TRUE(capture_ended());
      EXPECT_EQ(named("recorder://active-device")[0].payload, row.used);
    });
  }
}

TEST_F(Capture, PositionIsAbsentDuringATestAndCountsSecondsDuringARecording) {
  ASSERT_TRUE(ta::configure(one_device({{"name", "Mono"}, {"rate", 48000}, {"frames", 24000}})));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    EXPECT_FALSE(s.recording_position_s());
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    ASSERT_TRUE(samples_reach(s, 24000));
    EXPECT_FALSE(s.recording_position_s());
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
    clear_events();
    ASSERT_TRUE(rec::start_recording(app, s));
    ASSERT_TRUE(samples_reach(s, 24000));
    EXPECT_EQ(s.recording_position_s(), 0.5f);
    rec::stop_recording(app, s);
    EXPECT_FALSE(s.recording_position_s());
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Capture, StopWithNothingRunningReportsTheLastCaptureOrZeros) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    EXPECT_EQ(rec::stop_recording(app, s)->to_json(), Json::parse(R"({"sample_count":0,"sample_rate":0,"duration_ms":0})"));
    EXPECT_TRUE(cues().empty());
  });
}

TEST_F(Capture, BeginDropsPendingScreenshotMarks) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    rec::note_snap(app, 7, 1.5f);
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    EXPECT_TRUE(rec::take_snaps(app).empty());
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Capture, AStreamingModelFeedsTheLiveSessionWithATypingSink) {
  ASSERT_TRUE(ta::configure(one_device({{"name", "Desk Mic"}, {"rate", 16000}, {"frames", 4800}})));
  platform::testing::keyboard::reset();
  struct Seen {
    std::mutex mu;
    uint32_t rate = 0;
    std::string model, locale;
    std::shared_ptr<nemotron::stream::DeltaSink> sink;
    size_t samples = 0;
    int starts = 0;
  };
  auto seen = std::make_shared<Seen>();
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    auto live = std::make_shared<keystroke::LiveTyping>();
    settings::KorvaleSettings st;
    st.whisper_model = "nemotron-stream";
    st.transcribe_language = "de";
    use_settings(app, st);
    edit_services(app, [seen](auto& svc) {
      svc.stt_models = [](const fw::AppHandle&) {
        return std::vector<rec::SttModel>{{"medium", "whisper-cpp"}, {"nemotron-stream", "speechpack"}};
      };
      svc.locale_for = [](std::string_view code) { return code == "de" ? std::string("de-DE") : std::string("en-US"); };
      svc.start_live_session = [seen](const fw::AppHandle&, uint32_t rate, const std::string& model,
                                      const std::string& locale,
                                      std::shared_ptr<nemotron::stream::DeltaSink> sink) -> Result<rec::LiveSender> {
        std::lock_guard lock(seen->mu);
        seen->rate = rate, seen->model = model, seen->locale = locale, seen->sink = sink;
        ++seen->starts;
        return rec::LiveSender([seen](std::vector<float> block) {
          std::lock_guard l(seen->mu);
          seen->samples += block.size();
        });
      };
    });
    ASSERT_TRUE(rec::start_recording(app, s, {.type_mode = true, .live = live, .quiet_start = true}));
    EXPECT_TRUE(cues().empty());  // a dictation plays its own start cue
    ASSERT_TRUE(samples_reach(s, 4800));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(seen->mu);
      return seen->samples == 4800;
    }));
    {
      std::lock_guard l(seen->mu);
      EXPECT_EQ(seen->rate, 16000u);
      EXPECT_EQ(seen->model, "nemotron-stream");
      EXPECT_EQ(seen->locale, "de-DE");
      ASSERT_TRUE(seen->sink);
    }
    seen->sink->apply("hallo");
    EXPECT_EQ(live->chars.load(), 5u);
    EXPECT_EQ(live->typed(), "hallo");
    EXPECT_EQ(platform::testing::keyboard::posted().size(), 2u);
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());

    // A microphone test never streams; a failing session start fails the capture.
    ASSERT_TRUE(rec::begin_capture(app, s, false));
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
    EXPECT_EQ(seen->starts, 1);
    edit_services(app, [](auto& svc) {
      svc.start_live_session = [](const fw::AppHandle&, uint32_t, const std::string&, const std::string&,
                                  std::shared_ptr<nemotron::stream::DeltaSink>) -> Result<rec::LiveSender> {
        return fail("session refused");
      };
    });
    clear_events();
    ASSERT_TRUE(rec::begin_capture(app, s, true));
    ASSERT_TRUE(eventually([&] { return !named("recorder://error").empty(); }));
    EXPECT_EQ(named("recorder://error")[0].payload, "session refused");
    ASSERT_TRUE(capture_ended());
  });
  platform::testing::keyboard::reset();
}

TEST_F(Capture, NoPlanInCloudModeOrForAnotherRuntime) {
  run_on_worker([&](const fw::AppHandle& app) {
    state(app);
    auto svc = rec::services(app);
    svc.stt_models = [](const fw::AppHandle&) {
      return std::vector<rec::SttModel>{{"medium", "whisper-cpp"}, {"nemo", "speechpack"}};
    };
    settings::KorvaleSettings st;
    EXPECT_FALSE(rec::stream_plan_for(app, st, svc));  // "medium" runs on whisper
    st.whisper_model = "nemo";
    auto plan = rec::stream_plan_for(app, st, svc);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->type_mode);  // the caller asked for no live typing
    EXPECT_FALSE(plan->live);
    auto live = std::make_shared<keystroke::LiveTyping>();
    auto typed = rec::stream_plan_for(app, st, svc, {.type_mode = true, .live = live});
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->type_mode);
    EXPECT_EQ(typed->live, live);
    EXPECT_EQ(plan->locale, "auto");  // the default language, as the live recogniser names it
    st.mode = settings::types::AppMode::Cloud;
    EXPECT_FALSE(rec::stream_plan_for(app, st, svc));
    st.mode = settings::types::AppMode::Local;
    st.whisper_model = "unknown";
    EXPECT_FALSE(rec::stream_plan_for(app, st, svc));
  });
}
