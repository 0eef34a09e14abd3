// Screenshot capture through the dispatcher, with fake screenshot tools (small
// shell scripts) and with the stand-in beside the test binary.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <set>

#include "framework/process.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/state.hpp"
#include "modules/library/draft/draft.hpp"
#include "modules/library/prompt/text.hpp"
#include "modules/capture/screenshot_capture/capture.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/ui/window/screenshots_panel.hpp"
#include "platform/pasteboard.hpp"
#include "platform/screenshot_tool.hpp"
#include "platform/testing.hpp"
#include "library/screenshot/fixture.hpp"
#include "support/eventually.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace capture = korvale::screenshot::capture;
namespace tool = korvale::platform::screenshot_tool;

namespace {

class CaptureTest : public ScreenshotTest {
 protected:
  void SetUp() override {
    platform::testing::reset();
    platform::testing::pasteboard::reset();
    tool::testing::reset();
    ScreenshotTest::SetUp();
    char tmpl[] = "/tmp/korvale-capture-XXXXXX";
    bin_ = ::mkdtemp(tmpl);
    ASSERT_TRUE(settings::io::update(app(), [](Result<settings::KorvaleSettings> s) -> Result<settings::KorvaleSettings> {
      s->onboarded = true;
      return s;
    }));
    fw::edit_services<capture::Services>(app(), [this](capture::Services& h) {
    h.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(hook_mu_);
      pauses_.push_back(d);
    };
    h.recording_position = [this](const fw::AppHandle&) -> std::optional<float> {
      std::lock_guard lock(hook_mu_);
      if (positions_.empty()) return std::nullopt;
      auto p = positions_.front();
      positions_.erase(positions_.begin());
      return p;
    };
    });
    write(bin_ / "fixture.png", *image::encode_png(pattern(300, 200)));
  }
  void TearDown() override {
    ScreenshotTest::TearDown();
    tool::testing::reset();
    std::error_code ec;
    fs::remove_all(bin_, ec);
  }

  // A fake tool running `body` after recording its arguments, one a line.
  void use_tool(const std::string& body) {
    const fs::path script = bin_ / "tool.sh";
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin_ / "args.txt").string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    tool::testing::set_program(script.string());
  }
  // Writes the 300 × 200 fixture where the tool was told to.
  void use_writing_tool() { use_tool("cp '" + (bin_ / "fixture.png").string() + "' \"$4\""); }
  std::vector<std::string> tool_args() {
    std::vector<std::string> out;
    std::ifstream in(bin_ / "args.txt");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The capture's own events, grouped by name.
  std::vector<fw::EmittedEvent> named_any() {
    std::vector<fw::EmittedEvent> out;
    for (auto name : {"screenshot://added", "screenshot://deferred", "draft://screenshot-added",
                      "screenshots-panel://preview", "draft://paste-failed", "draft://text-changed"})
      for (auto& e : named(name)) out.push_back(e);
    return out;
  }
  void show(std::string_view label) {
    auto w = app().window(label);
    ASSERT_TRUE(w);
    ASSERT_TRUE(app().call_on_main([&] { (void)w->show(); }));
    ASSERT_TRUE(w->is_visible());
  }
  bool visible(std::string_view label) { return app().window(label)->is_visible(); }

  fs::path bin_;
  std::mutex hook_mu_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<float> positions_;  // answers of the recording position, in order
};

std::vector<platform::PasteboardItem> pasteboard_items() { return platform::pasteboard().items(); }

}  // namespace

TEST_F(CaptureTest, IntoTheActivePromptStoresAnnouncesCopiesAndShowsThePanel) {
  const fs::path dir = make_prompt("p1");
  use_writing_tool();
  show("main");
  clear_events();

  Json reply = ok("screenshot_capture");
  EXPECT_EQ(tool_args(), (std::vector<std::string>{"-i", "-t", "png", (dir / "tmp-capture-1.png").string()}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(120)}));

  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["path"], (dir / "screenshot-1.webp").string());
  EXPECT_EQ(reply["thumb_path"], (dir / "screenshot-1-thumb.webp").string());
  EXPECT_EQ(reply["width"], 300);
  EXPECT_EQ(reply["height"], 200);
  EXPECT_GT(reply["created_at"].get<uint64_t>(), 0u);
  EXPECT_EQ(names(dir), (std::vector<std::string>{"screenshot-1-thumb.webp", "screenshot-1.webp"}));
  auto stored = image::decode_file(dir / "screenshot-1.webp");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored == pattern(300, 200));  // lossless
  EXPECT_EQ(*image::file_header_size(dir / "screenshot-1-thumb.webp"), (image::Size{256, 171}));

  auto events = named_any();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "screenshot://added");
  EXPECT_EQ(events[0].payload, reply);
  EXPECT_EQ(events[1].name, "screenshots-panel://preview");
  EXPECT_EQ(events[1].payload, Json(1));

  auto items = pasteboard_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, platform::PasteboardItem::Kind::Png);
  auto pasted = image::decode(items[0].data, image::Format::Png);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->width, 300u);

  EXPECT_FALSE(visible("main"));  // stays out of the way of the pasted picture
  EXPECT_TRUE(visible(window::panels::PANEL_LABEL));
  EXPECT_TRUE(window::panels::screenshots_panel_is_detached(app()));
  ASSERT_FALSE(named("screenshots-panel://changed").empty());
  EXPECT_EQ(named("screenshots-panel://changed").back().payload, Json(true));
}

TEST_F(CaptureTest, ToolOutcomesRestoreTheWindowsAndLeaveNothingBehind) {
  const fs::path dir = make_prompt("p1");
  struct Row {
    std::string name;
    std::optional<std::string> body;  // none: the executable is missing
    bool display;
    bool stale_temp;
    std::string error;
  };
  const Row rows[] = {
      {"cancel", "exit 0", false, false, "user cancelled screenshot"},
      {"display without file", "exit 0", true, false, std::string(capture::NO_IMAGE)},
      {"exit 2", "exit 2", false, false, "screencapture exited with exit status: 2"},
      {"exit 2 after writing", "cp '" + (bin_ / "fixture.png").string() + "' \"$4\"; exit 2", false, false,
       "screencapture exited with exit status: 2"},
      {"killed", "kill -9 $$", false, false, "screencapture exited with signal: 9"},
      {"missing", std::nullopt, false, false, "screencapture: No such file or directory"},
      {"stale temp then cancel", "exit 0", false, true, "user cancelled screenshot"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.body) {
      use_tool(*row.body);
    } else {
      tool::testing::set_program((bin_ / "no-such-tool").string());
    }
    if (row.stale_temp) write(dir / "tmp-capture-1.png", *image::encode_png(pattern(10, 10)));
    show("main");
    show(window::panels::PANEL_LABEL);
    platform::testing::pasteboard::reset();
    clear_events();

    Json r = call(row.display ? "screenshot_capture_display" : "screenshot_capture");
    EXPECT_EQ(r, (Json{{"error", row.error}}));
    EXPECT_TRUE(visible("main"));
    EXPECT_TRUE(visible(window::panels::PANEL_LABEL));
    EXPECT_TRUE(named_any().empty());
    EXPECT_TRUE(named("screenshots-panel://changed").empty());
    EXPECT_TRUE(pasteboard_items().empty());
    EXPECT_TRUE(names(dir).empty()) << ::testing::PrintToString(names(dir));
  }
}

TEST_F(CaptureTest, HiddenWindowsStillWaitAndStayHidden) {
  make_prompt("p1");
  use_tool("exit 0");
  auto main_window = app().window("main");
  ASSERT_TRUE(app().call_on_main([&] { (void)main_window->hide(); }));
  ASSERT_FALSE(visible("main"));
  ASSERT_FALSE(visible(window::panels::PANEL_LABEL));
  EXPECT_EQ(call("screenshot_capture")["error"], "user cancelled screenshot");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(120)}));
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible(window::panels::PANEL_LABEL));
}

TEST_F(CaptureTest, WithoutAnActivePromptTheDraftGainsTheToken) {
  ASSERT_TRUE(draft::append_text(app(), "see"));
  use_writing_tool();
  clear_events();

  Json reply = ok("screenshot_capture");
  EXPECT_EQ(reply["path"], (draft_dir() / "screenshot-1.webp").string());
  EXPECT_EQ(read(root_ / "draft" / "draft.md"), "see\n\n@screenshot-1\n");
  EXPECT_EQ(named("draft://text-changed").size(), 1u);
  ASSERT_EQ(named("draft://screenshot-added").size(), 1u);
  EXPECT_EQ(named("draft://screenshot-added")[0].payload, reply);
  ASSERT_EQ(named("screenshots-panel://preview").size(), 1u);
  EXPECT_TRUE(named("screenshot://added").empty());
  EXPECT_EQ(pasteboard_items().size(), 1u);
  // No prompt was made active by the capture.
  EXPECT_FALSE(*prompts::storage::active_prompt_id(app()));
}

TEST_F(CaptureTest, EventsComeInTheFlowsOrder) {
  use_writing_tool();
  std::vector<std::string> seen;
  std::mutex mu;
  app().events().add_sink([&](const fw::EmittedEvent& e) {
    std::lock_guard lock(mu);
    if (e.name.starts_with("draft://") || e.name.starts_with("screenshot")) seen.push_back(e.name);
  });
  ok("screenshot_capture");  // into the draft
  make_prompt("p1");
  ok("screenshot_capture");  // into the prompt
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"draft://text-changed", "draft://screenshot-added",
                                            "screenshots-panel://preview", "screenshots-panel://changed",
                                            "screenshot://added", "screenshots-panel://preview",
                                            "screenshots-panel://changed"}));
}

TEST_F(CaptureTest, UnfinishedOnboardingShowsTheMainWindowAndNeverRunsTheTool) {
  ASSERT_TRUE(settings::io::update(app(), [](Result<settings::KorvaleSettings> s) -> Result<settings::KorvaleSettings> {
    s->onboarded = false;
    return s;
  }));
  make_prompt("p1");
  use_writing_tool();
  for (const char* command : {"screenshot_capture", "screenshot_capture_display"}) {
    EXPECT_EQ(call(command), (Json{{"error", "Finish setting up Korvale first."}}));
  }
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(fs::exists(bin_ / "args.txt"));
  EXPECT_TRUE(tool::runs().empty());
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(CaptureTest, ARecordingDictationDefersTheScreenshotWithTheTimeReadBeforeTheTool) {
  make_prompt("p1");
  use_writing_tool();
  (void)audio::recording::take_snaps(app());

  positions_ = {2.5f, 7.0f};  // recording before and after the tool
  Json first = ok("screenshot_capture");
  ASSERT_EQ(named("screenshot://deferred").size(), 1u);
  EXPECT_EQ(named("screenshot://deferred")[0].payload, first);
  auto snaps = audio::recording::take_snaps(app());
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].number, 1u);
  EXPECT_EQ(snaps[0].seconds, 2.5f);
  EXPECT_TRUE(named("screenshot://added").empty());

  positions_ = {4.0f};  // stopped while the user was picking
  Json second = ok("screenshot_capture");
  ASSERT_EQ(named("screenshot://added").size(), 1u);
  EXPECT_EQ(named("screenshot://added")[0].payload, second);
  EXPECT_TRUE(audio::recording::take_snaps(app()).empty());

  // Into the draft a capture is never deferred.
  ASSERT_TRUE(prompts::storage::write_active_pointer(app(), std::nullopt));
  clear_events();
  positions_ = {1.0f, 1.5f};
  ok("screenshot_capture");
  EXPECT_TRUE(named("screenshot://deferred").empty());
  EXPECT_EQ(named("draft://screenshot-added").size(), 1u);
  EXPECT_TRUE(audio::recording::take_snaps(app()).empty());
}

TEST_F(CaptureTest, TheDefaultPositionIsTheManagedAudioStatesRecordingPosition) {
  const auto position = capture::Services::defaults().recording_position;
  EXPECT_EQ(position(app()), std::nullopt);  // nothing records
  auto state = app().state<audio::recording::AudioState>();
  ASSERT_TRUE(state) << state.error();
  auto core = state->get().core();
  auto [tx, rx] = fw::channel<std::monostate>();
  {
    std::lock_guard lock(core->stop_mu);
    core->stop_tx = tx;
  }
  core->for_recording = true;
  core->sample_rate = 16000;
  core->samples.assign(40000, 0.0f);
  EXPECT_EQ(position(app()), 2.5f);
  core->for_recording = false;  // a microphone test is no dictation
  EXPECT_EQ(position(app()), std::nullopt);
  std::lock_guard lock(core->stop_mu);
  core->stop_tx.reset();
}

TEST_F(CaptureTest, ARefusedPasteboardWriteIsReportedAndTheCaptureStillSucceeds) {
  make_prompt("p1");
  use_writing_tool();
  platform::testing::pasteboard::refuse_next_write();
  Json reply = ok("screenshot_capture");
  EXPECT_EQ(reply["id"], 1);
  auto failed = named("draft://paste-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, Json("NSPasteboard.writeObjects returned false"));
}

TEST_F(CaptureTest, TheDisplayUnderThePointerIsCapturedWholeByTheStandIn) {
  tool::testing::set_program(std::nullopt);  // the stand-in beside this binary
  make_prompt("p1");
  ASSERT_TRUE(platform::testing::set_layout_json(Json::parse(R"([
      {"x": 0, "y": 0, "width": 800, "height": 600},
      {"x": 800, "y": 0, "width": 320, "height": 200, "scale": 2}])")));
  struct Row {
    platform::Point pointer;
    std::string arg;
    uint32_t width, height;
  };
  const Row rows[] = {{{900, 50}, "-D2", 640, 400}, {{10, 10}, "-D1", 800, 600}, {{-50, 5000}, "-D1", 800, 600}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arg);
    platform::testing::set_pointer(row.pointer);
    Json reply = ok("screenshot_capture_display");
    EXPECT_EQ(reply["width"], row.width);
    EXPECT_EQ(reply["height"], row.height);
    ASSERT_FALSE(tool::runs().empty());
    const tool::Run run = tool::runs().back();
    EXPECT_EQ(run.args.at(0), row.arg);
    // The tool saw the desktop's own layout.
    auto seen = platform::parse_layout_text(run.layout);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->screens, platform::desktop().screens());
  }
}

TEST_F(CaptureTest, TheStandInTakesTheUsersPickOrBacksOut) {
  tool::testing::set_program(std::nullopt);
  const fs::path dir = make_prompt("p1");
  tool::set_pick(platform::Rect{10, 10, 120, 80});
  Json reply = ok("screenshot_capture");
  EXPECT_EQ(reply["width"], 120);
  EXPECT_EQ(reply["height"], 80);
  EXPECT_EQ(tool::runs().back().region, "10,10,120,80");

  tool::set_pick(std::nullopt);
  EXPECT_EQ(call("screenshot_capture"), (Json{{"error", "user cancelled screenshot"}}));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"screenshot-1-thumb.webp", "screenshot-1.webp"}));
}

TEST_F(CaptureTest, TwoCapturesAtOnceGetTwoIds) {
  make_prompt("p1");
  use_writing_tool();
  auto a = std::async(std::launch::async, [&] { return call("screenshot_capture"); });
  auto b = std::async(std::launch::async, [&] { return call("screenshot_capture"); });
  std::set<Json> ids{a.get().value("ok", Json())["id"], b.get().value("ok", Json())["id"]};
  EXPECT_EQ(ids, (std::set<Json>{Json(1), Json(2)}));
}

// The draft promoted while the tool is open (the tool waits for the test's
// word): the capture stores its picture and its token together, in the draft
// it finds when the tool ends, or neither and says so.
TEST_F(CaptureTest, ADraftPromotedWhileTheToolIsOpenGetsThePictureAndItsTokenTogetherOrNeither) {
  const std::string take = "cp '" + (bin_ / "fixture.png").string() + "' \"$4\"";
  const std::string started = "touch '" + (bin_ / "started").string() + "'";
  // Bounded: the tool ends by itself should the word never come.
  const std::string await_word =
      "i=0; while [ ! -e '" + (bin_ / "go").string() + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done";
  struct Row {
    std::string name;
    std::string tool;
    bool draft_made_anew;  // an import into the new draft before the tool writes
    bool stored;
  };
  const Row rows[] = {
      {"picture taken, then the draft promoted", take + "; " + started + "; " + await_word, false, false},
      {"draft promoted, then the picture taken", started + "; " + await_word + "; " + take, false, false},
      {"draft promoted and made anew, then the picture taken", started + "; " + await_word + "; " + take, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ok("prompts_clear_active");
    ok("draft_clear");
    ASSERT_TRUE(draft::append_text(app(), "seed"));
    fs::remove(bin_ / "started");
    fs::remove(bin_ / "go");
    use_tool(row.tool);

    auto capture = std::async(std::launch::async, [&] { return call("screenshot_capture"); });
    const bool tool_open = eventually([&] { return fs::exists(bin_ / "started"); });
    Json promoted = ok("prompts_promote_draft");
    if (row.draft_made_anew)
      ok("screenshot_import_bytes", {{"items", Json::array({b64_item(png_of(pattern(8, 8)))})}, {"source", "draft"}});
    write(bin_ / "go", "");
    Json reply = capture.get();
    ASSERT_TRUE(tool_open);

    // The promotion took the draft as it was before the capture: its text,
    // and neither the picture nor a token for it.
    const fs::path promoted_dir = root_ / "prompts" / promoted.value("id", std::string("?"));
    EXPECT_EQ(read(promoted_dir / "prompt.md"), "seed\n");
    EXPECT_TRUE(names(promoted_dir / "screenshots").empty()) << ::testing::PrintToString(names(promoted_dir / "screenshots"));
    const std::string draft_text = read(root_ / "draft" / "draft.md");
    if (row.stored) {
      // Whole, in the new draft: the id it reserved, its token beside the
      // import's picture (which took the next id).
      EXPECT_EQ(reply.value("ok", Json())["path"], (draft_dir() / "screenshot-1.webp").string()) << reply.dump();
      EXPECT_EQ(prompt::token_numbers(draft_text), (std::vector<uint32_t>{1}));
      EXPECT_EQ(names(draft_dir()), (std::vector<std::string>{"screenshot-1-thumb.webp", "screenshot-1.webp",
                                                               "screenshot-2-thumb.webp", "screenshot-2.webp"}));
    } else {
      EXPECT_EQ(reply, (Json{{"error", std::string(capture::FOLDER_REMOVED)}}));
      EXPECT_TRUE(prompt::token_numbers(draft_text).empty()) << draft_text;
      EXPECT_TRUE(names(draft_dir()).empty()) << ::testing::PrintToString(names(draft_dir()));
    }
  }
}

// -- The stand-in's pictures and the tool's arguments ---------------------------

TEST(ScreenshotTool, ArgumentsFollowTheSystemToolsForm) {
  EXPECT_EQ(capture::screencapture_args(std::nullopt, "/f/t.png"), (std::vector<std::string>{"-i", "-t", "png", "/f/t.png"}));
  EXPECT_EQ(capture::screencapture_args(2, "/f/t.png"), (std::vector<std::string>{"-D2", "-t", "png", "/f/t.png"}));
  EXPECT_EQ(capture::screencapture_args(12, "x"), (std::vector<std::string>{"-D12", "-t", "png", "x"}));
}

TEST(ScreenshotTool, RegionsParseStrictly) {
  auto r = tool::parse_region("10,-20.5,120,80");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (platform::Rect{10, -20.5, 120, 80}));
  EXPECT_EQ(tool::region_text(*r), "10,-20.5,120,80");
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,0,4", "1,2,3,-4", "1,,3,4", "nan,1,2,3",
                          "1e9,1,2,3", "1,2,3,4 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tool::parse_region(bad));
  }
}

TEST(ScreenshotTool, PicturesAreCutFromOnePaintedDesktop) {
  std::vector<platform::Screen> screens(2);
  screens[0].frame = {0, 0, 100, 50};
  screens[1].frame = {100, 0, 40, 30};
  screens[1].scale = 2;
  auto whole = tool::render_screen(screens, 2);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 80u);
  EXPECT_EQ(whole->height, 60u);
  // A region inside screen 2 shows the same pixels as the whole screen.
  auto part = tool::render_region(screens, {110, 5, 10, 10});
  ASSERT_TRUE(part);
  ASSERT_EQ(part->width, 20u);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(part->rgba[(y * 20 + x) * 4 + c], whole->rgba[((y + 10) * 80 + (x + 20)) * 4 + c]);
  // Screens differ; outside every screen is black.
  EXPECT_NE(tool::colour_at(screens, {5, 5})[0], tool::colour_at(screens, {105, 5})[0]);
  EXPECT_EQ(tool::colour_at(screens, {500, 500}), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(tool::render_screen(screens, 3).error(), "no screen 3 in the layout (2 screens)");
  EXPECT_FALSE(tool::render_region(screens, {0, 0, 20000, 10}));
}

TEST(ScreenshotTool, TheLayoutReadsBackUnchanged) {
  std::vector<platform::Screen> screens(2);
  screens[0] = {7, 1, "Left", {0, 0, 1440, 900}, {0, 25, 1440, 800}, 2};
  screens[1] = {9, 2, "Right", {1440, -100, 1920, 1080}, {1440, -100, 1920, 1080}, 1.5};
  auto back = platform::parse_layout_text(tool::layout_text(screens));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->screens, screens);
}

TEST(ScreenshotTool, TheStandInsCommandLine) {
  char tmpl[] = "/tmp/korvale-standin-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string bin = std::string(KORVALE_BIN_DIR) + "/korvale-screencapture";
  const std::string out = (dir / "o.png").string();
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    bool file;
  };
  const std::string two = R"([{"x":0,"y":0,"width":30,"height":20},{"x":30,"y":0,"width":10,"height":10,"scale":3}])";
  const Row rows[] = {
      {{"-D2", "-t", "png", out}, {{tool::LAYOUT_ENV, two}}, 0, true},
      {{"-D3", "-t", "png", out}, {{tool::LAYOUT_ENV, two}}, 1, false},
      {{"-D1", "-t", "png", out}, {{tool::LAYOUT_ENV, "[{"}}, 1, false},
      {{"-i", "-t", "png", out}, {{tool::REGION_ENV, ""}}, 0, false},
      {{"-i", "-t", "png", out}, {{tool::REGION_ENV, "1,2,3"}}, 1, false},
      {{"-i", "-t", "png", out}, {{tool::REGION_ENV, "0,0,4,2"}}, 0, true},
      {{"-i", "-t", "jpg", out}, {}, 2, false},
      {{"-D0", "-t", "png", out}, {}, 2, false},
      {{"-Dx", "-t", "png", out}, {}, 2, false},
      {{"-i", "png", out}, {}, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::error_code ec;
    fs::remove(out, ec);
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    fw::process::Options opts;
    opts.env = row.env;
    auto r = fw::process::run(argv, opts);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, row.code) << r->stderr_text;
    EXPECT_EQ(fs::exists(out), row.file);
  }
  // The last good run of each kind: screen 2 at scale 3, the region at scale 1.
  fw::process::Options opts;
  opts.env = {{tool::LAYOUT_ENV, two}};
  ASSERT_TRUE(fw::process::run({bin, "-D2", "-t", "png", out}, opts));
  EXPECT_EQ(*image::file_header_size(out), (image::Size{30, 30}));
  fs::remove_all(dir);
}
