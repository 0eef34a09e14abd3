// Screen recording: the recorder's arguments, the toolbar's place, the two
// windows, and the five commands driven through the dispatcher with a stub
// recorder and a kill program that log what they were sent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "dispatch/harness.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/recording.hpp"
#include "modules/capture/video/storage.hpp"
#include "platform/audio_input_testing.hpp"
#include "platform/hotkeys_testing.hpp"
#include "platform/screen_recorder.hpp"
#include "platform/testing.hpp"
#include "support/app_fixture.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;
namespace sc = korvale::screen_capture;
namespace vr = korvale::video::recording;
namespace rec = korvale::platform::screen_recorder;
namespace pt = korvale::platform::testing;

namespace {

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(slurp(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

platform::NativeWindow& nat(const std::shared_ptr<fw::Window>& w) { return **w->native(); }

// -- Arguments and devices --------------------------------------------------------

TEST(RecorderArgs, PartsInOrder) {
  struct Case {
    std::optional<std::string> device;
    std::optional<uint32_t> display;
    std::optional<sc::Rect> region;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {std::nullopt, 2, sc::Rect{100, 80, 1280, 720}, {"-v", "-x", "-g", "-D2", "-R100,80,1280,720", "-o", "/v/source.mp4"}},
      {"hw:2,0", std::nullopt, sc::Rect{-40, 0, 0, 5}, {"-v", "-x", "-Ghw:2,0", "-R-40,0,0,5", "-o", "/v/source.mp4"}},
      {std::nullopt, std::nullopt, std::nullopt, {"-v", "-x", "-g", "-o", "/v/source.mp4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::recorder_args("/v/source.mp4", c.device, c.display, c.region), c.want);
}

TEST(RecorderArgs, SavedMicrophoneLookedUpInTheCaptureDevices) {
  pt::reset();
  ASSERT_TRUE(pt::audio::configure(Json::parse(R"j({"devices": [{"name": "Speakers (hw:0,0)", "can_capture": false},
      {"name": "Desk Mic (hw:2,0)"}, {"name": "pulse"}], "default": 1})j")));
  struct Case {
    std::string name;
    std::optional<std::string> id;
    bool logged;
  };
  const std::vector<Case> cases{
      {"Desk Mic (hw:2,0)", "hw:2,0", false}, {"pulse", "pulse", false},
      {"default", std::nullopt, false},       {"", std::nullopt, false},
      {"Speakers (hw:0,0)", std::nullopt, true}, {"Gone Mic", std::nullopt, true},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sc::unique_id_for_audio_device(c.name), c.id) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "[korvale screen_capture] no AVCaptureDevice matches saved audio device '" + c.name +
                             "' — falling back to system default mic\n";
    EXPECT_EQ(err, c.logged ? line : "") << c.name;
  }
  pt::audio::use_portaudio();
}

TEST(RecorderTool, ArgumentsBecomeAnFfmpegCommand) {
  auto a = rec::parse_args({"-v", "-x", "-Ghw:1,0", "-D2", "-R-5,80,321,239", "-o", "/v/out.mp4"});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->microphone, "hw:1,0");
  EXPECT_EQ(a->display, 2u);
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
  };
  const std::string x11 = joined(rec::ffmpeg_command(*a, ":1", "ffmpeg"));
  EXPECT_NE(x11.find("-f x11grab -framerate 30 -video_size 320x238 -i :1+0,80"), std::string::npos) << x11;
  EXPECT_NE(x11.find("-f alsa -i hw:1,0"), std::string::npos) << x11;
  const std::string headless = joined(rec::ffmpeg_command(*a, std::nullopt, "/x/ffmpeg"));
  EXPECT_EQ(headless,
            "/x/ffmpeg -hide_banner -loglevel error -nostats -nostdin -y -re -f lavfi -i testsrc2=size=320x238:rate=30 "
            "-re -f lavfi -i sine=frequency=440:sample_rate=48000 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
            "-c:a aac -f mp4 /v/out.mp4");
  auto g = rec::parse_args({"-v", "-x", "-g", "-R0,0,0,1", "-o", "o.mp4"});
  ASSERT_TRUE(g);
  EXPECT_NE(joined(rec::ffmpeg_command(*g, ":0", "ffmpeg")).find("-video_size 2x2 -i :0+0,0 -thread_queue_size 512 -f alsa -i default"),
            std::string::npos);

  for (auto [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-v", "-x", "-g"}, "missing -o PATH"},
           {{"-v", "-o"}, "missing -o PATH"},
           {{"-R1,2,3", "-o", "a"}, "bad -R: -R1,2,3"},
           {{"-R1,2,-3,4", "-o", "a"}, "bad -R: -R1,2,-3,4"},
           {{"-D0", "-o", "a"}, "bad -D: -D0"},
           {{"-q", "-o", "a"}, "unknown argument: -q"}}) {
    auto r = rec::parse_args(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(rec::capture_device_id("HDA Intel PCH: ALC892 Analog (hw:0,0)"), "hw:0,0");
  EXPECT_EQ(rec::capture_device_id("USB (hw:x) Mic"), "USB (hw:x) Mic");
}

// -- The toolbar's place ----------------------------------------------------------------

TEST(ToolbarPlace, AboveBelowInsideAndWithoutDisplay) {
  using B = display_map::Bounds;
  const B full{0, 0, 1920, 1080};
  struct Case {
    sc::Rect r;
    std::optional<B> display;
    vr::ToolbarPlace want;
  };
  const std::vector<Case> cases{
      {{100, 300, 800, 400}, full, {250, 224, false}},
      {{0, 0, 1920, 1080}, full, {710, 1004, true}},
      {{0, 40, 200, 100}, full, {8, 148, false}},
      // A display narrower than the bar and its margins: always left + 8.
      {{2000, 300, 400, 100}, B{1920, 0, 500, 800}, {1928, 224, false}},
      {{1900, 300, 10, 100}, B{1919.5, 0.4, 499.6, 800}, {1928, 224, false}},
      // No display holds the centre.
      {{-600, 20, 100, 50}, std::nullopt, {0, 78, false}},
      {{300, 200, 100, 100}, std::nullopt, {100, 124, false}},
      // 4,000,000,000 points wide: x + w/2 stays exact.
      {{0, 200, 4000000000u, 100}, std::nullopt, {1999999750, 124, false}},
      {{2000000000, 100, 4000000000u, 4000000000u}, std::nullopt, {3999999750, 24, false}},
  };
  for (const auto& c : cases) {
    const auto got = vr::toolbar_place(c.r, c.display);
    EXPECT_EQ(got, c.want) << c.r.x << "," << c.r.y << " " << c.r.width << "x" << c.r.height << " -> " << got.x << ","
                           << got.y << " " << got.overlaps;
  }
}

// -- The windows --------------------------------------------------------------------------

class RecordingWindows : public testsupport::AppFixture {};

TEST_F(RecordingWindows, OverlayResetBeforeFrontAndToolbarLevelAndSharing) {
  run_app([&](const fw::AppHandle& app) {
    auto overlay = app.window("drawing-overlay");
    auto toolbar = app.window("recording-toolbar");
    ASSERT_TRUE(overlay && toolbar);
    std::vector<std::string> at_reset;
    app.listen("drawing-overlay://reset", [&](const Json& payload) {
      EXPECT_TRUE(payload.is_null());
      at_reset = pt::journal(nat(overlay));
    });
    pt::clear_journal(nat(overlay));
    ASSERT_TRUE(vr::show_drawing_overlay(app, {100, 300, 800, 400}));
    EXPECT_EQ(std::count(at_reset.begin(), at_reset.end(), "orderFrontRegardless"), 0);
    const auto after = pt::journal(nat(overlay));
    EXPECT_EQ(after.back(), "orderFrontRegardless");
    EXPECT_EQ(nat(overlay).frame(), (platform::Rect{100, 300, 800, 400}));

    ASSERT_TRUE(vr::show_recording_toolbar(app, {100, 300, 800, 400}));
    EXPECT_EQ(nat(toolbar).frame(), (platform::Rect{250, 224, 500, 68}));
    EXPECT_EQ(nat(toolbar).level(), 1600);
    EXPECT_EQ(nat(toolbar).sharing_type(), 1);
    EXPECT_TRUE(nat(toolbar).is_visible());
    ASSERT_TRUE(vr::show_recording_toolbar(app, {0, 0, 1920, 1080}));
    EXPECT_EQ(nat(toolbar).frame(), (platform::Rect{710, 1004, 500, 68}));
    EXPECT_EQ(nat(toolbar).sharing_type(), 0);

    vr::hide_drawing_overlay(app);
    vr::hide_recording_toolbar(app);
    EXPECT_FALSE(nat(overlay).is_visible());
    EXPECT_FALSE(nat(toolbar).is_visible());
  });
}

TEST_F(RecordingWindows, MissingWindowsFailTheShowsAndNotTheHides) {
  fw::Config bare = fw::korvale_config();
  bare.windows.clear();
  run_app(
      [&](const fw::AppHandle& app) {
        EXPECT_EQ(vr::show_drawing_overlay(app, {0, 0, 10, 10}).error(), "window drawing-overlay not found");
        EXPECT_EQ(vr::show_recording_toolbar(app, {0, 0, 10, 10}).error(), "window recording-toolbar not found");
        ::testing::internal::CaptureStderr();
        vr::hide_drawing_overlay(app);
        vr::hide_recording_toolbar(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      },
      bare);
}

// -- The commands with a stub recorder ------------------------------------------------------

// A folder with the stub recorder and the logging kill program.
class Stubs {
 public:
  // `slow_start`: shell words run before the recorder sets up its handlers
  // (until then an interrupt ends it without a file).
  explicit Stubs(bool obeys_interrupt = true, const std::string& slow_start = "") {
    char tmpl[] = "/tmp/korvale-rec-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string log = (dir_ / "recorder.log").string();
    const std::string on_int = obeys_interrupt ? "cp \"" + clip("av.mp4").string() + "\" \"$out\"; exit 255" : ":";
    // Says "ready" in its log, and on the ready pipe the program gave it.
    write_script(recorder(), "#!/bin/sh\necho \"args $*\" >> '" + log +
                                 "'\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n" +
                                 slow_start + "\ntrap 'echo CONT >> " + log + "' CONT\ntrap 'echo INT >> " + log +
                                 "; " + on_int + "' INT\necho ready >> '" + log +
                                 "'\n{ echo ready >&3; } 2>/dev/null\nwhile :; do sleep 0.02; done\n");
    write_script(kill(), "#!/bin/sh\necho \"$1\" >> '" + (dir_ / "kill.log").string() + "'\nexec /bin/kill \"$@\"\n");
  }
  ~Stubs() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path recorder() const { return dir_ / "recorder"; }
  fs::path kill() const { return dir_ / "kill"; }
  std::vector<std::string> recorder_log() const { return lines_of(dir_ / "recorder.log"); }
  std::vector<std::string> kill_log() const { return lines_of(dir_ / "kill.log"); }
  // Waits until the stub has set up its signal handlers.
  void wait_ready(size_t count = 1) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto l = recorder_log();
      if (size_t(std::count(l.begin(), l.end(), "ready")) >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the stub recorder never got ready";
  }

 private:
  static void write_script(const fs::path& p, const std::string& text) {
    spit(p, text);
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path dir_;
};

class RecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    clips_dir();
    pt::reset();
    pt::hotkeys::reset();
    app_.emplace(korvale_lib::commands::BodyTable::defaults());
    app().events().add_sink([this](const fw::EmittedEvent& e) {
      if (!e.name.starts_with("video://") && !e.name.starts_with("drawing-overlay://")) return;
      std::lock_guard lock(mu_);
      events_.push_back(e.name == "video://progress" ? e.payload["stage"].get<std::string>() : e.name);
      payloads_.push_back(e.payload);
    });
  }
  void TearDown() override {
    app_.reset();
    pt::audio::use_portaudio();
    pt::reset();
  }
  const fw::AppHandle& app() { return app_->app(); }
  sc::ScreenCaptureState& state() { return app().state<sc::ScreenCaptureState>()->get(); }
  void use(const Stubs& stubs, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::lock_guard lock(state().mu);
    state().options.program = stubs.recorder().string();
    state().options.kill_program = stubs.kill().string();
    state().options.stop_limit = limit;
  }
  Json call(const std::string& command) { return testsupport::picture(app_->call(command)); }
  // Starts a recording and answers the pick: the corners, or a cancel.
  Json start(std::optional<std::pair<platform::Point, platform::Point>> corners) {
    auto rx = app_->send("video_record_start");
    auto& picker = app().state<region_picker::RegionPickerState>()->get();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        std::lock_guard lock(picker.mu);
        if (picker.pending) break;
      }
      if (std::chrono::steady_clock::now() > deadline) return Json{{"error", "the pick never began"}};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (corners) {
      pt::set_pointer(corners->first);
      app_->call("region_pick_anchor", Json::object(), "region-picker");
      pt::set_pointer(corners->second);
      app_->call("region_pick_complete", Json::object(), "region-picker");
    } else {
      app_->call("region_pick_cancel", Json::object(), "region-picker");
    }
    auto r = rx.recv();
    return r ? testsupport::picture(*r) : Json{{"error", "no reply"}};
  }
  fs::path videos() {
    auto prompt = prompts::crud::ensure_active(app());
    return video::storage::video_dir(app(), *prompt, "x")->parent_path();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    payloads_.clear();
    return std::exchange(events_, {});
  }
  Json payload_of(const std::string& name) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == name) return payloads_[i];
    return Json();
  }
  bool visible(std::string_view label) { return nat(app().window(label)).is_visible(); }

  std::optional<testsupport::DispatchApp> app_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<Json> payloads_;
};

const std::pair<platform::Point, platform::Point> kCorners{{100, 80}, {420, 320}};

TEST_F(RecordingCommands, PauseResumeAndStopFromPausedIntoTheVideoPipeline) {
  Stubs stubs;
  use(stubs);
  ASSERT_TRUE(pt::audio::configure(Json::parse(R"j({"devices": [{"name": "Desk Mic (hw:2,0)"}], "default": 0})j")));
  ASSERT_TRUE(settings::io::update(app(), [](Result<settings::KorvaleSettings> cur) -> Result<settings::KorvaleSettings> {
    auto s = cur.value_or(settings::KorvaleSettings{});
    s.audio_device = "Desk Mic (hw:2,0)";
    return s;
  }));
  const Json idle{{"ok", {{"is_recording", false}, {"paused", false}, {"elapsed_secs", nullptr}}}};
  EXPECT_EQ(call("video_record_status"), idle);
  EXPECT_EQ(call("video_record_pause"), (Json{{"error", "no recording"}}));
  EXPECT_EQ(call("video_record_resume"), (Json{{"error", "no recording"}}));

  Json id = start(kCorners);
  ASSERT_TRUE(id.contains("ok")) << id.dump();
  stubs.wait_ready();
  const fs::path dir = videos() / id["ok"].get<std::string>();
  EXPECT_EQ(stubs.recorder_log().front(), "args -v -x -Ghw:2,0 -D1 -R100,80,320,240 -o " + (dir / "source.mp4").string());
  EXPECT_EQ(events(), (std::vector<std::string>{"drawing-overlay://reset", "video://recording-started"}));
  EXPECT_TRUE(visible("drawing-overlay"));
  EXPECT_TRUE(nat(app().window("drawing-overlay")).ignores_mouse_events());
  EXPECT_EQ(nat(app().window("drawing-overlay")).frame(), (platform::Rect{100, 80, 320, 240}));
  EXPECT_TRUE(visible("recording-toolbar"));
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("region-picker"));
  EXPECT_EQ(call("video_record_status"), (Json{{"ok", {{"is_recording", true}, {"paused", false}, {"elapsed_secs", 0}}}}));

  EXPECT_EQ(call("video_record_pause"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("video_record_pause"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(call("video_record_status")["ok"]["paused"], true);
  EXPECT_EQ(stubs.kill_log(), (std::vector<std::string>{"-STOP"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"video://recording-paused", "video://recording-paused"}));

  Json s = call("video_record_stop");
  ASSERT_TRUE(s.contains("ok")) << s.dump();
  EXPECT_EQ(s["ok"]["source_path"], (dir / "source.mp4").string());
  EXPECT_EQ(s["ok"]["raw_frame_count"], 5);
  EXPECT_EQ(stubs.kill_log(), (std::vector<std::string>{"-STOP", "-CONT", "-INT"}));
  EXPECT_EQ(stubs.recorder_log().back(), "INT");
  EXPECT_EQ(payload_of("video://recording-stopped"), (dir / "source.mp4").string());
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front(), "video://recording-stopped");
  EXPECT_EQ(ev.back(), "video://changed");
  EXPECT_FALSE(visible("drawing-overlay"));
  EXPECT_FALSE(visible("recording-toolbar"));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(call("video_record_status"), idle);
  EXPECT_EQ(call("video_record_stop"), (Json{{"error", "no recording in progress"}}));
}

TEST_F(RecordingCommands, CancelledPickAndASecondStartLeaveTheFirstRecordingAlone) {
  Stubs stubs;
  use(stubs);
  EXPECT_EQ(start(std::nullopt), (Json{{"error", "cancelled"}}));
  EXPECT_FALSE(fs::exists(videos()));

  Json first = start(kCorners);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  stubs.wait_ready();
  events();
  EXPECT_EQ(start(kCorners), (Json{{"error", "a recording is already in progress"}}));
  std::vector<std::string> folders = names_in(videos());
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& f : folders) {
    if (f == first["ok"]) continue;
    EXPECT_TRUE(fs::is_empty(videos() / f)) << f;
  }
  EXPECT_EQ(stubs.recorder_log(), (std::vector<std::string>{stubs.recorder_log().front(), "ready"}));
  EXPECT_TRUE(stubs.kill_log().empty());
  EXPECT_EQ(call("video_record_status")["ok"]["is_recording"], true);
  EXPECT_TRUE(events().empty());

  // A start that finds another start launching its recorder fails the same way.
  {
    std::lock_guard lock(state().mu);
    state().slot.reset();
    state().starting = true;
  }
  EXPECT_EQ(sc::start(state(), videos() / "v" / "source.mp4", std::nullopt, std::nullopt, std::nullopt).error(),
            "a recording is already in progress");
  EXPECT_EQ(stubs.recorder_log().size(), 2u);
}

// A stop that comes before the recorder can act on an interrupt waits for
// the recorder's word; one that never comes holds the stop no longer than the
// ready limit.
TEST_F(RecordingCommands, AStopRightAfterTheStartWaitsUntilTheRecorderRecords) {
  {
    Stubs stubs(/*obeys_interrupt=*/true, /*slow_start=*/"sleep 1");
    use(stubs);
    ASSERT_TRUE(start(kCorners).contains("ok"));
    Json s = call("video_record_stop");  // at once: the stub still sleeps
    ASSERT_TRUE(s.contains("ok")) << s.dump();
    EXPECT_EQ(s["ok"]["raw_frame_count"], 5);
    EXPECT_EQ(stubs.recorder_log().back(), "INT");
  }
  {
    // Closes the ready pipe without a word: the stop goes ahead at once.
    Stubs stubs(/*obeys_interrupt=*/true, /*slow_start=*/"exec 3>&-");
    use(stubs);
    {
      std::lock_guard lock(state().mu);
      state().options.ready_limit = std::chrono::minutes(5);
    }
    ASSERT_TRUE(start(kCorners).contains("ok"));
    stubs.wait_ready();
    Json s = call("video_record_stop");
    ASSERT_TRUE(s.contains("ok")) << s.dump();
    EXPECT_EQ(stubs.recorder_log().back(), "INT");
  }
}

TEST_F(RecordingCommands, ARecorderIgnoringTheInterruptIsKilledAndTheWindowsGoBack) {
  Stubs stubs(/*obeys_interrupt=*/false);
  use(stubs, std::chrono::milliseconds(300));
  ASSERT_TRUE(start(kCorners).contains("ok"));
  stubs.wait_ready();
  const pid_t pid = *state().current_pid();
  EXPECT_EQ(call("video_record_stop"), (Json{{"error", "wait child: recorder did not exit within 0.3 s"}}));
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  EXPECT_FALSE(visible("drawing-overlay"));
  EXPECT_FALSE(visible("recording-toolbar"));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(call("video_record_status")["ok"]["is_recording"], false);
}

TEST_F(RecordingCommands, MissingRecorderAndFailingKill) {
  {
    std::lock_guard lock(state().mu);
    state().options.program = "/nonexistent/korvale-screenrec";
  }
  EXPECT_EQ(start(kCorners), (Json{{"error", "screencapture binary missing"}}));
  EXPECT_EQ(call("video_record_status")["ok"]["is_recording"], false);
  EXPECT_TRUE(visible("main"));

  // A kill program that fails: the pause is undone, the stop still ends the recording.
  Stubs stubs;
  use(stubs);
  ASSERT_TRUE(start(kCorners).contains("ok"));
  stubs.wait_ready();
  {
    std::lock_guard lock(state().mu);
    state().options.kill_program = "/bin/false";
  }
  EXPECT_EQ(call("video_record_pause"), (Json{{"error", "/bin/false -STOP exited with exit status: 1"}}));
  EXPECT_EQ(call("video_record_status")["ok"]["paused"], false);
  EXPECT_EQ(call("video_record_stop"), (Json{{"error", "/bin/false -CONT exited with exit status: 1"}}));
  EXPECT_EQ(call("video_record_status")["ok"]["is_recording"], false);
  EXPECT_FALSE(visible("recording-toolbar"));
  EXPECT_TRUE(visible("main"));
}

}  // namespace
