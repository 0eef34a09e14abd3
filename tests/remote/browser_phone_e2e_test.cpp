// A real browser as the phone: Debian's Chromium, headless, loads a phone
// page from the test's hub and plays the phone with its own
// RTCPeerConnection (8 receive-only video transceivers, 1 receive-only
// audio, the data channel "ctrl") against the real program, which hosts
// through its socket. The page reports what the browser saw: the first
// decoded frame and its sizes, the data channel's messages, the stream and
// track ids of every track, the RTP timestamp of every audio packet (read
// from the receiver's encoded frames) and the receiver's concealment
// counters. While it is connected the screens change (one plugged in, one
// unplugged, the main one's resolution) and the sound pauses; then the page
// reloads, connects again and closes its peer connection; the program's log
// must stay free of errors throughout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "remote/browser_hub.hpp"
#include "remote/program_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_backend.hpp"
#include "support/hosting_env.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitized program runs several times slower: it gets more time to
// follow a screen change.
constexpr auto kFollowBound = 6s;
#else
constexpr auto kFollowBound = 2s;
#endif
// The page times the pause by when the two replies to "set_audio" reach it,
// each late by the channel's delivery, which on a busy machine varies by
// up to a few hundred ms (seen: 320 ms on two loaded cores); timestamps
// that do not jump over the 1.5 s pause, or jump twice as far, are off by
// a second and more.
constexpr double kPauseSlackMs = 500;
// The picture's delay in the 5 s after the pause (the browser's jitter-buffer
// delay per frame). Sound that lags by the pause holds the picture back more
// and more: 420 ms in the first second, 680 ms in the fifth. In step it stays
// near its delay before the pause: 8–92 ms on a quiet machine, up to 160 ms
// on two loaded cores, where the browser's own sound output runs late.
constexpr double kPictureDelayBoundMs = 300;

// The phone page. It greets the hub with "ready" and offers on "go"; once
// its first frame is decoded it reports ("report"). The first run also asks
// for sound and measures it for 10 s. "watch" waits for what the phone shows
// ("seen"), "pause_sound" switches the sound off and on and measures the
// sound's timestamps and the picture's delay ("paused"); "reload" and
// "close" come from the test.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>phone</title></head>
<body><audio id="sound" autoplay></audio><script>
"use strict";
const run = Number(sessionStorage.getItem("run") || "1");
const hub = new WebSocket(`ws://${location.host}/phone-ws`);
const say = (m) => hub.send(JSON.stringify(m));
const fail = (e) => say({t: "page_error", text: String((e && e.stack) || e)});
window.addEventListener("error", (e) => fail(e.message));
window.addEventListener("unhandledrejection", (e) => fail(e.reason));
let pc = null;
let dc = null;
let offeredAt = 0;
const channel = [];
const arrivals = [];  // when each message of the channel came
const tracks = [];
const audioStamps = [];

hub.onopen = () => say({t: "ready", run});
hub.onmessage = (ev) => {
  const m = JSON.parse(ev.data);
  if (m.t === "go") start().catch(fail);
  else if (m.t === "signal") pc.setRemoteDescription(m.payload).catch(fail);
  else if (m.t === "reload") { sessionStorage.setItem("run", String(run + 1)); location.reload(); }
  else if (m.t === "close") { pc.close(); say({t: "closed", run}); }
  else if (m.t === "watch") watch(m).catch(fail);
  else if (m.t === "pause_sound") pauseSound(m.ms).catch(fail);
};

// Every encoded frame passes through unchanged; sound frames leave their
// RTP timestamp behind.
function passThrough(receiver, kind) {
  const {readable, writable} = receiver.createEncodedStreams();
  readable.pipeThrough(new TransformStream({
    transform(frame, out) {
      if (kind === "audio") {
        const md = frame.getMetadata();
        audioStamps.push(md.rtpTimestamp !== undefined ? md.rtpTimestamp : frame.timestamp);
      }
      out.enqueue(frame);
    }
  })).pipeTo(writable).catch(() => {});
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function inbound(kind) {
  const out = [];
  (await pc.getStats()).forEach((s) => { if (s.type === "inbound-rtp" && s.kind === kind) out.push(s); });
  return out;
}

async function start() {
  pc = new RTCPeerConnection({encodedInsertableStreams: true});
  for (let i = 0; i < 8; i++) pc.addTransceiver("video", {direction: "recvonly"});
  pc.addTransceiver("audio", {direction: "recvonly"});
  pc.ontrack = (e) => {
    tracks.push({kind: e.track.kind, id: e.track.id, label: e.track.label,
                 streams: e.streams.map((s) => s.id), mid: e.transceiver.mid});
    passThrough(e.receiver, e.track.kind);
    if (e.track.kind === "audio") {
      const el = document.getElementById("sound");
      el.srcObject = new MediaStream([e.track]);
      el.play().catch(fail);
    }
  };
  dc = pc.createDataChannel("ctrl");
  dc.onmessage = (ev) => {
    channel.push(ev.data);
    arrivals.push(performance.now());
  };
  dc.onopen = () => {
    dc.send(JSON.stringify({t: "ping", seq: 7}));
    if (run === 1) dc.send(JSON.stringify({t: "set_audio", enabled: true}));
  };
  await pc.setLocalDescription(await pc.createOffer());
  if (pc.iceGatheringState !== "complete")
    await new Promise((r) => pc.addEventListener("icegatheringstatechange",
                                                 () => pc.iceGatheringState === "complete" && r()));
  offeredAt = performance.now();
  say({t: "signal", payload: {type: "offer", sdp: pc.localDescription.sdp}});

  // The first decoded frame of any display, then the focused display's,
  // waited for up to 20 s after the offer.
  let firstFrameMs = null;
  let focusFrameMs = null;
  const sizes = {};
  while (focusFrameMs === null && performance.now() - offeredAt < 20000) {
    for (const s of await inbound("video"))
      if (s.framesDecoded > 0) {
        if (firstFrameMs === null) firstFrameMs = performance.now() - offeredAt;
        if (s.mid === "0" && focusFrameMs === null) focusFrameMs = performance.now() - offeredAt;
      }
    if (focusFrameMs === null) await sleep(20);
  }
  // The decoded sizes: the stats may name a frame's size a little after
  // they count it decoded.
  const readSizes = async () => {
    for (const s of await inbound("video"))
      if (s.framesDecoded > 0 && s.frameWidth) sizes[s.mid] = [s.frameWidth, s.frameHeight];
  };
  // The replies the report carries: the "pong" and, in the first run, the
  // display list that answers "set_audio" (after the one sent on opening).
  const replied = () => channel.some((m) => m.startsWith('{"t":"pong"')) &&
      (run !== 1 || channel.slice(1).some((m) => m.startsWith('{"t":"displays"')));
  for (let i = 0; i < 400 && !replied(); i++) await sleep(50);
  await readSizes();
  for (let i = 0; focusFrameMs !== null && !sizes["0"] && i < 1000; i++) {
    await sleep(20);
    await readSizes();
  }

  // The stream and track each m-line announces, as the browser took the
  // answer: the browser names its remote tracks itself, so a page that maps
  // tracks by the Mac's names reads them from the description, by mid.
  const announced = {};
  let mid = null;
  for (const line of pc.remoteDescription.sdp.split(/\r?\n/)) {
    if (line.startsWith("m=")) mid = null;
    else if (line.startsWith("a=mid:")) mid = line.slice(6);
    else if (line.startsWith("a=msid:") && mid !== null) {
      const [stream, track] = line.slice(7).split(" ");
      announced[mid] = {stream, track};
    }
  }
  for (const t of tracks) t.announced = announced[t.mid] || null;

  const report = {t: "report", run, firstFrameMs, focusFrameMs, sizes, tracks, channel: channel.slice(0, 8)};
  if (run === 1) {
    // Sound for 10 s, once it plays steadily: the first second after the
    // first packets is left out, while the browser's jitter buffer and
    // audio output start (they conceal while they fill, whatever arrives).
    for (let i = 0; i < 400 && audioStamps.length < 5; i++) await sleep(50);
    await sleep(1000);
    const first = (await inbound("audio"))[0] || {};
    const from = audioStamps.length;
    await sleep(10000);
    const last = (await inbound("audio"))[0] || {};
    const stamps = audioStamps.slice(from > 0 ? from - 1 : 0);
    const steps = [];
    for (let i = 1; i < stamps.length; i++) steps.push((stamps[i] - stamps[i - 1] + 4294967296) % 4294967296);
    report.audio = {
      packets: stamps.length,
      steps: steps.length,
      badSteps: steps.filter((s) => s !== 960).slice(0, 20),
      badCount: steps.filter((s) => s !== 960).length,
      received: (last.totalSamplesReceived || 0) - (first.totalSamplesReceived || 0),
      concealed: (last.concealedSamples || 0) - (first.concealedSamples || 0),
      discarded: (last.packetsDiscarded || 0) - (first.packetsDiscarded || 0),
    };
  }
  say(report);
}

// The newest display list the channel brought.
function latestDisplays() {
  for (let i = channel.length - 1; i >= 0; i--) {
    let m = null;
    try { m = JSON.parse(channel[i]); } catch (e) { continue; }
    if (m && m.t === "displays") return m;
  }
  return null;
}

// Waits until the phone shows what `w` names: the display list with these
// display ids (ascending) and a row with the fields of `row`, pictures
// decoded on m-line `decodes`, m-line `size.mid` decoded at `size.w` ×
// `size.h`.
async function watch(w) {
  const holds = async () => {
    const list = latestDisplays();
    const ids = list ? list.displays.map((d) => d.display_id).sort((a, b) => a - b) : [];
    if (w.displays && JSON.stringify(ids) !== JSON.stringify(w.displays)) return false;
    if (w.row && !(list && list.displays.some((d) => Object.keys(w.row).every((k) => d[k] === w.row[k]))))
      return false;
    if (w.decodes === undefined && !w.size) return true;
    const video = await inbound("video");
    if (w.decodes !== undefined && !video.some((s) => s.mid === w.decodes && s.framesDecoded > 0)) return false;
    return !w.size || video.some((s) => s.mid === w.size.mid && s.frameWidth === w.size.w &&
                                         s.frameHeight === w.size.h);
  };
  let ok = false;
  for (let i = 0; i < 1000 && !(ok = await holds()); i++) await sleep(20);
  say({t: "seen", id: w.id, ok, displays: latestDisplays()});
}

// The focused picture's delay in the jitter buffer over `ms` (ms a frame).
async function pictureDelay(ms) {
  const focused = async () => (await inbound("video")).find((s) => s.mid === "0") || {};
  const a = await focused();
  await sleep(ms);
  const b = await focused();
  const n = (b.jitterBufferEmittedCount || 0) - (a.jitterBufferEmittedCount || 0);
  return n > 0 ? 1000 * ((b.jitterBufferDelay || 0) - (a.jitterBufferDelay || 0)) / n : null;
}

// Asks for the sound on or off; answers when the Mac's reply (the display
// list) came, which is when it switched.
async function setAudio(enabled) {
  const from = channel.length;
  dc.send(JSON.stringify({t: "set_audio", enabled}));
  for (let i = 0; i < 500; i++) {
    for (let k = from; k < channel.length; k++) if (channel[k].startsWith('{"t":"displays"')) return arrivals[k];
    await sleep(2);
  }
  throw new Error("no reply to set_audio");
}

// The sound off for `ms`, then on: the step of the sound's RTP timestamps
// over the pause (as long as the Mac had the sound off), the other steps
// around it, and the picture's delay before and in the 5 s after (the
// browser holds the picture back to keep it in step with a sound that lags).
async function pauseSound(ms) {
  const before = await pictureDelay(1000);
  const from = audioStamps.length;
  const sentAt = performance.now();
  const offAt = await setAudio(false);
  await sleep(ms - (performance.now() - sentAt));
  const pauseMs = (await setAudio(true)) - offAt;
  const step = (i) => (audioStamps[i] - audioStamps[i - 1] + 4294967296) % 4294967296;
  // The pause's step is the largest since the sound went off.
  const pauseAt = () => {
    let at = -1;
    for (let i = Math.max(from, 1); i < audioStamps.length; i++) if (at < 0 || step(i) > step(at)) at = i;
    return at;
  };
  for (let i = 0; i < 250 && !(pauseAt() > 0 && step(pauseAt()) > 960 && audioStamps.length > pauseAt() + 50); i++)
    await sleep(20);
  const after = [];
  for (let s = 0; s < 5; s++) after.push(await pictureDelay(1000));
  const at = pauseAt();
  const others = [];
  for (let i = Math.max(from - 50, 1); i < audioStamps.length; i++) if (i !== at) others.push(step(i));
  say({t: "paused", pauseMs, gapMs: at > 0 ? (step(at) - 960) / 48 : null, before, after,
       otherSteps: others.length, badSteps: others.filter((s) => s !== 960).slice(0, 20)});
}
</script></body></html>
)HTML";

std::optional<std::string> chromium_path() {
  if (const char* v = std::getenv("KORVALE_CHROMIUM"); v && *v) return std::string(v);
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

// Headless Chromium on one URL, in a fresh profile; it and every process it
// starts are killed with the object.
class Browser {
 public:
  Browser(const std::string& bin, const std::string& url, const std::filesystem::path& profile) {
    std::vector<std::string> args = {bin,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     // Host candidates as they are, loopback among them.
                                     "--disable-features=WebRtcHideLocalIpsWithMdns",
                                     "--allow-loopback-in-peer-connection",
                                     "--autoplay-policy=no-user-gesture-required"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

 private:
  pid_t pid_ = -1;
};

// The lines of `log` that report a failure.
std::vector<std::string> error_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // libnice's optional UPnP port mapping (GUPnP) picks a random local port
    // for its own HTTP server and warns when another process holds it: a
    // clash with whatever else runs on the machine, not a fault of the call.
    if (line.find("gupnp-context") != std::string::npos) continue;
    std::string lower = line;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* marker : {"error", "failed", "could not", "remote: webrtc:", "warn"})
      if (lower.find(marker) != std::string::npos) {
        out.push_back(line);
        break;
      }
  }
  return out;
}

class BrowserPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = chromium_path();
    if (!chromium_) GTEST_SKIP() << "Chromium is not installed (Debian package chromium); the browser phone needs it";
    answer_hosting(backend_);
    HostingEnv::set_hub(hub_.base_url());
    ASSERT_TRUE(program_.start());
    log_.emplace(program_.err_fd());
    auto begun = call("auth_begin_signin");
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();
    ASSERT_TRUE(call("auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
    // The Mac shares its sound; the phone asks for it once connected.
    auto settings = call("settings_load");
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    settings["ok"]["remote_share_audio"] = true;
    ASSERT_TRUE(call("settings_save", {{"settings", settings["ok"]}}).contains("ok"));
    auto on = call("remote_set_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.contains("ok")) << on.dump();
    ASSERT_TRUE(eventually([&] { return status()["socket"] == "connected"; }, 20s)) << status().dump();
  }
  Json call(const std::string& command, Json args = Json::object()) { return program_.invoke(command, args); }
  Json status() { return call("remote_status_get")["ok"]; }
  std::string why() { return "\npage:\n" + hub_.leftovers() + "\nprogram:\n" + (log_ ? log_->text() : ""); }

  // The desktop's screens become `screens`; answers what the page saw once
  // it showed what `watch` names ("seen", with the newest display list) and
  // how long that took from the change.
  std::pair<Json, std::chrono::milliseconds> change_screens(const Json& screens, Json watch) {
    static int next_watch = 0;
    watch["t"] = "watch";
    watch["id"] = ++next_watch;
    const auto from = std::chrono::steady_clock::now();
    const Json changed = program_.input("screen-layout", {{"screens", screens}});
    EXPECT_TRUE(changed.contains("ok")) << changed.dump();
    hub_.tell_page(watch);
    auto seen = hub_.await("seen", 60s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    EXPECT_TRUE(seen && (*seen)["ok"] == true) << watch.dump() << why();
    return {seen ? *seen : Json(), took};
  }

  // The page of run `run` is there: the user lets the phone in and the page offers.
  void admit(int run) {
    auto ready = hub_.await("ready", 60s);
    ASSERT_TRUE(ready) << why();
    ASSERT_EQ((*ready)["run"], run) << why();
    ASSERT_TRUE(call("remote_connect_now", {{"pairingId", "pair-1"}}).contains("ok"));
    hub_.tell_page({{"t", "go"}});
  }

  std::optional<std::string> chromium_;
  TempHome home_;
  AccountBackend backend_;
  HostingEnv env_{R"([{"id":1,"x":0,"y":0,"width":1512,"height":982},{"id":2,"x":1512,"y":0,"width":1920,"height":1080}])"};
  BrowserHub hub_{kPage};
  std::optional<ProgramLog> log_;
  ProgramSession program_;
};

}  // namespace

TEST_F(BrowserPhone, SeesNamedTracksHearsCleanSoundAndLeavesQuietly) {
  const auto from = log_->size();
  Browser browser(*chromium_, hub_.page_url(), home_.root() / "chromium-profile");

  // First run: pictures, the channel, the tracks' names, and 10 s of the test tone.
  admit(1);
  auto report = hub_.await("report", 90s);
  ASSERT_TRUE(report) << why();
  SCOPED_TRACE(report->dump());
  // A picture was decoded (how soon is printed below: a figure, not a check).
  ASSERT_TRUE((*report)["firstFrameMs"].is_number()) << why();
  // The focused display at its capture size, the other as a thumbnail.
  ASSERT_TRUE((*report)["sizes"].contains("0"));
  EXPECT_EQ((*report)["sizes"]["0"], Json::array({1920, 1246}));
  if ((*report)["sizes"].contains("1")) {
    EXPECT_EQ((*report)["sizes"]["1"], Json::array({320, 180}));
  }

  const Json& channel = (*report)["channel"];
  ASSERT_FALSE(channel.empty());
  const Json first = Json::parse(channel[0].get<std::string>());
  EXPECT_EQ(first["t"], "displays");
  ASSERT_EQ(first["displays"].size(), 2u);
  EXPECT_EQ(first["displays"][0]["capture_width"], 1920);
  EXPECT_EQ(first["displays"][0]["capture_height"], 1246);
  // The replies: "ping" gets its "pong", "set_audio" the display list with the sound on.
  bool ponged = false, sound_on = false;
  for (std::size_t i = 1; i < channel.size(); ++i) {
    const std::string text = channel[i];
    ponged = ponged || text == R"({"t":"pong","seq":7})";
    const Json m = Json::parse(text, nullptr, false);
    sound_on = sound_on || (m.is_object() && m["t"] == "displays" && m["audio"] == true);
  }
  EXPECT_TRUE(ponged);
  EXPECT_TRUE(sound_on);

  // Every track in the stream "korvale-remote" (as the browser's ontrack
  // saw it) under its own name (as the browser took the answer).
  std::vector<std::string> video_ids;
  std::string audio_id;
  for (const auto& t : (*report)["tracks"]) {
    EXPECT_EQ(t["streams"], Json::array({"korvale-remote"})) << t.dump();
    ASSERT_TRUE(t["announced"].is_object()) << t.dump();
    EXPECT_EQ(t["announced"]["stream"], "korvale-remote") << t.dump();
    if (t["kind"] == "video") video_ids.push_back(t["announced"]["track"]);
    else audio_id = t["announced"]["track"];
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("display-" + std::to_string(i));
  EXPECT_EQ(video_ids, expected);
  EXPECT_EQ(audio_id, "system-audio");

  const Json& audio = (*report)["audio"];
  ASSERT_TRUE(audio.is_object()) << why();
  // 10 s of 20 ms packets, give or take a loaded machine.
  EXPECT_GT(audio["steps"].get<int>(), 400);
  EXPECT_EQ(audio["badCount"], 0) << audio["badSteps"].dump();
  ASSERT_GT(audio["received"].get<double>(), 0.0);
  const double concealed = audio["concealed"].get<double>() / audio["received"].get<double>();
  std::printf("first frame %.0f ms after the offer; %d audio steps, %d not 960; concealed %.2f%% of %.0f samples\n",
              (*report)["firstFrameMs"].get<double>(), audio["steps"].get<int>(), audio["badCount"].get<int>(),
              concealed * 100, audio["received"].get<double>());
  // Every packet came (the steps) and played: the browser conceals only
  // what came too late for its output. A sender that loses or holds back
  // one packet in ten conceals 10 % and more; a loaded machine, where the
  // browser's own output thread runs late, a few percent.
  EXPECT_LT(concealed, 0.05);

  // A third screen is plugged in: the phone has its row and decodes its
  // pictures on the next m-line.
  const Json main_screen = {{"id", 1}, {"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}};
  const Json third = {{"id", 3}, {"x", 3432}, {"y", 0}, {"width", 1280}, {"height", 720}};
  auto [plugged, plug_took] = change_screens(
      Json::array({main_screen, {{"id", 2}, {"x", 1512}, {"y", 0}, {"width", 1920}, {"height", 1080}}, third}),
      {{"displays", {1, 2, 3}}, {"decodes", "2"}});
  EXPECT_LT(plug_took, kFollowBound);
  // The second is unplugged.
  auto [unplugged, unplug_took] = change_screens(Json::array({main_screen, third}), {{"displays", {1, 3}}});
  EXPECT_LT(unplug_took, kFollowBound);
  // The main screen takes 1024 × 768: its row says so and its pictures are
  // decoded at the new capture size.
  Json resized_main = main_screen;
  resized_main["width"] = 1024;
  resized_main["height"] = 768;
  auto [resized, resize_took] = change_screens(
      Json::array({resized_main, third}),
      {{"displays", {1, 3}},
       {"row", {{"display_id", 1}, {"width", 1024}, {"height", 768}, {"capture_width", 1920}, {"capture_height", 1440}}},
       {"size", {{"mid", "0"}, {"w", 1920}, {"h", 1440}}}});
  EXPECT_LT(resize_took, kFollowBound);
  std::printf("screens followed: plugged in %lld ms, unplugged %lld ms, resized %lld ms\n",
              static_cast<long long>(plug_took.count()), static_cast<long long>(unplug_took.count()),
              static_cast<long long>(resize_took.count()));

  // The sound off for 1.5 s and on again: its timestamps jump by the pause,
  // the steps around it stay 960, and the picture is not held back.
  hub_.tell_page({{"t", "pause_sound"}, {"ms", 1500}});
  auto paused = hub_.await("paused", 60s);
  ASSERT_TRUE(paused) << why();
  SCOPED_TRACE(paused->dump());
  ASSERT_TRUE((*paused)["gapMs"].is_number());
  EXPECT_NEAR((*paused)["gapMs"].get<double>(), (*paused)["pauseMs"].get<double>(), kPauseSlackMs);
  EXPECT_GT((*paused)["otherSteps"].get<int>(), 100);
  EXPECT_EQ((*paused)["badSteps"], Json::array());
  for (const auto& delay : (*paused)["after"]) {
    ASSERT_TRUE(delay.is_number());
    EXPECT_LT(delay.get<double>(), kPictureDelayBoundMs);
  }
  std::printf("sound paused %.0f ms: its timestamps jumped %.0f ms; picture delay %s ms before, %s ms after\n",
              (*paused)["pauseMs"].get<double>(), (*paused)["gapMs"].get<double>(),
              (*paused)["before"].dump().c_str(), (*paused)["after"].dump().c_str());

  // A reload: the page goes (the hub tells the program), comes back and connects again.
  hub_.tell_page({{"t", "reload"}});
  ASSERT_TRUE(eventually([&] { return status()["viewer"].is_null(); }, 30s)) << status().dump();
  admit(2);
  auto again = hub_.await("report", 60s);
  ASSERT_TRUE(again) << why();
  ASSERT_TRUE((*again)["firstFrameMs"].is_number()) << again->dump();
  std::printf("after the reload: first frame %.0f ms after the offer\n", (*again)["firstFrameMs"].get<double>());
  ASSERT_TRUE(eventually([&] { return status()["viewer"].is_object(); }, 30s)) << status().dump();

  // The page closes its connection but stays: the viewer ends with it.
  hub_.tell_page({{"t", "close"}});
  ASSERT_TRUE(hub_.await("closed", 30s)) << why();
  EXPECT_TRUE(eventually([&] { return status()["viewer"].is_null(); }, 30s)) << status().dump();

  EXPECT_TRUE(call("remote_stop").contains("ok"));
  const std::string log = log_->text().substr(from);
  EXPECT_EQ(error_lines(log), std::vector<std::string>{}) << log;
  const auto leftovers = hub_.leftovers();
  EXPECT_EQ(leftovers.find("page_error"), std::string::npos) << leftovers;
}
