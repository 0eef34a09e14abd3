// The dispatcher's edge cases: exact names, argument decoding and its error
// texts, supplied parameters, raw bytes, and replies in completion order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ios>
#include <memory>
#include <thread>

#include "dispatch/harness.hpp"
#include "framework/transport.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace cmds = korvale_lib::commands;

namespace {

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command, fmt::format("command {} missing required key {}", command, key));
}
fw::Bytes bytes(std::string_view s) { return fw::Bytes(s.begin(), s.end()); }

struct Case {
  std::string name;
  std::string command;
  fw::InvokeBody args;
  Json expected;  // {"ok": parameters the body received} or {"error": text}
  std::string window = "main";
};

Json ran(Json params) { return Json{{"ok", std::move(params)}}; }
Json error(std::string text) { return Json{{"error", std::move(text)}}; }

}  // namespace

TEST(Dispatch, EdgeCases) {
  auto log = std::make_shared<CallLog>();
  DispatchApp app(recording_table(log));
  const Json j = Json::object();
  const std::vector<Case> cases = {
      // Names: exact and case-sensitive, answered with the name as sent.
      {"capitals", "TTS_STOP", j, error("Command TTS_STOP not found")},
      {"trailing space", "tts_stop ", j, error("Command tts_stop  not found")},
      {"prefix", "tts", j, error("Command tts not found")},
      // Required string.
      {"missing text", "tts_speak", j, error(missing("text", "tts_speak"))},
      {"null text", "tts_speak", Json{{"text", nullptr}},
       error(invalid("text", "tts_speak", "invalid type: null, expected a string"))},
      {"number text", "tts_speak", Json{{"text", 5}},
       error(invalid("text", "tts_speak", "invalid type: integer `5`, expected a string"))},
      {"arguments not an object", "tts_speak", Json::array({"hello"}), error(missing("text", "tts_speak"))},
      {"text", "tts_speak", Json{{"text", "hi"}}, ran({"app", "state", "state", "hi"})},
      // Optional: null and absent are the same.
      {"null title", "board_create", Json{{"title", nullptr}}, ran({"app", nullptr})},
      {"absent title", "board_create", j, ran({"app", nullptr})},
      {"title", "board_create", Json{{"title", "Plan"}}, ran({"app", "Plan"})},
      // Keys are the camelCase names, matched exactly.
      {"snake_case key", "window_set_click_through", Json{{"window_label", "main"}, {"enabled", true}},
       error(missing("windowLabel", "window_set_click_through"))},
      // Extra members, and members named like supplied parameters, are ignored.
      {"extra members", "tts_stop", Json{{"state", 1}, {"foo", true}}, ran({"state", "state"})},
      {"supplied-name member", "whisper_status", Json{{"app", 1}, {"whisperState", "x"}}, ran({"app", "state"})},
      // u32.
      {"u32 too large", "remote_display_set_paused", Json{{"ordinal", 4294967296ULL}, {"paused", true}},
       error(invalid("ordinal", "remote_display_set_paused", "invalid value: integer `4294967296`, expected u32"))},
      {"u32 fraction", "remote_display_set_paused", Json{{"ordinal", 1.5}, {"paused", true}},
       error(invalid("ordinal", "remote_display_set_paused", "invalid type: floating point `1.5`, expected u32"))},
      {"u32", "remote_display_set_paused", Json{{"ordinal", 2}, {"paused", true}}, ran({2, true})},
      {"u32 from a string", "screenshot_delete", Json{{"id", "3"}},
       error(invalid("id", "screenshot_delete", "invalid type: string \"3\", expected u32"))},
      {"optional u32 negative", "remote_sessions_list", Json{{"limit", -1}},
       error(invalid("limit", "remote_sessions_list", "invalid value: integer `-1`, expected u32"))},
      {"optional u32s absent", "remote_sessions_list", j, ran({"app", nullptr, nullptr})},
      {"optional u64", "board_activity", Json{{"limit", 18446744073709551615ULL}}, ran({"app", 18446744073709551615ULL})},
      // Numbers: integers read as f64 / f32.
      {"integer coordinates", "cursor_set_hot_zone", Json{{"x", 10}, {"y", 20}, {"w", 300}, {"h", 40}},
       ran({"app", "main", 10.0, 20.0, 300.0, 40.0})},
      {"integer f32", "video_reextract", Json{{"id", "v"}, {"fps", 2}, {"keepAll", false}}, ran({"app", "v", 2.0, false})},
      // The calling window is the caller's own.
      {"calling window", "cursor_set_hot_zone", Json{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
       ran({"app", "dictation-overlay", 1.0, 2.0, 3.0, 4.0}), "dictation-overlay"},
      // Several required keys: the first missing one in declaration order.
      {"first missing key", "llm_set_api_key", j, error(missing("provider", "llm_set_api_key"))},
      {"second missing key", "llm_set_api_key", Json{{"provider", "openai"}}, error(missing("key", "llm_set_api_key"))},
      // Raw bytes: refused for JSON arguments, ignored by commands without them.
      {"bytes to JSON arguments", "tts_speak", bytes("raw"),
       error(invalid("text", "tts_speak",
                     "command tts_speak expected a value for key text but the IPC call used a bytes payload"))},
      {"bytes without JSON arguments", "settings_load", bytes("raw"), ran({"app"})},
      // Names (enumerations): exact, case-sensitive; optional ones take null.
      {"enum case", "board_skill_install", Json{{"target", "Cursor"}, {"kind", "board"}},
       error(invalid("target", "board_skill_install",
                     "unknown variant `Cursor`, expected one of `claude_code`, `cursor`, `codex`"))},
      {"enums", "board_skill_install", Json{{"target", "claude_code"}, {"kind", "prompts"}},
       ran({"app", "claude_code", "prompts"})},
      {"optional enum null", "board_save", Json{{"id", "b1"}, {"sceneJson", "{}"}, {"elementCount", 0}, {"origin", nullptr}},
       ran({"app", "b1", "{}", 0, nullptr})},
      {"optional enum unknown", "board_save",
       Json{{"id", "b1"}, {"sceneJson", "{}"}, {"elementCount", 0}, {"origin", "remote"}},
       error(invalid("origin", "board_save", "unknown variant `remote`, expected `local` or `agent`"))},
      // A record is read by its owner's reader (unknown keys skipped).
      {"record missing a field", "video_save_segments", Json{{"id", "v"}, {"segments", Json::array({{{"x", 1}}})}},
       error(invalid("segments", "video_save_segments", "missing field `start_s`"))},
      // A landed owner's record is read strictly by its own reader.
      {"typed record", "settings_save", Json{{"settings", {{"theme", "Dark"}}}},
       error(invalid("settings", "settings_save", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"))},
      {"record not an object", "settings_save", Json{{"settings", "x"}},
       error(invalid("settings", "settings_save", "invalid type: string \"x\", expected struct KorvaleSettings"))},
      {"array of records", "video_save_segments",
       Json{{"id", "v"}, {"segments", Json::array({{{"start_s", 0}, {"end_s", 1}, {"text", "a"}, {"x", 1}}})}},
       ran({"app", "v", Json::array({{{"start_s", 0}, {"end_s", 1}, {"text", "a"}}})})},
      {"array of records, bad element", "tasks_add", Json{{"items", Json::array({1})}},
       error(invalid("items", "tasks_add", "invalid type: integer `1`, expected struct NewTask"))},
      {"array of typed records, missing field", "tasks_add", Json{{"items", Json::array({Json::object()})}},
       error(invalid("items", "tasks_add", "missing field `text`"))},
      // Arrays.
      {"array of u32 with a string", "clipboard_copy_draft_paths", Json{{"ids", Json::array({1, "2"})}},
       error(invalid("ids", "clipboard_copy_draft_paths", "invalid type: string \"2\", expected u32"))},
      {"array of u32", "clipboard_copy_draft_paths", Json{{"ids", Json::array({1, 2})}, {"source", "draft"}},
       ran({"app", Json::array({1, 2}), "draft"})},
      // Optional JSON value: passed on unchanged, null is absent.
      {"JSON value", "board_mcp_reply", Json{{"requestId", "r"}, {"ok", true}, {"result", {{"a", Json::array({1})}}}},
       ran({"app", "r", true, {{"a", Json::array({1})}}, nullptr})},
      {"JSON value null", "board_mcp_reply", Json{{"requestId", "r"}, {"ok", false}, {"result", nullptr}},
       ran({"app", "r", false, nullptr, nullptr})},
      // The raw-bytes command replies bytes.
      {"raw-bytes reply", "recordings_read_audio", Json{{"id", "rec1"}}, Json{{"bytes", R"(["app","rec1"])"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = log->seen().size();
    EXPECT_EQ(picture(app.call(c.command, c.args, c.window)), c.expected);
    // A refused call never reaches the body.
    EXPECT_EQ(log->seen().size(), before + (c.expected.contains("ok") || c.expected.contains("bytes") ? 1 : 0));
  }
}

// log_webview_error's own body: both arguments read, null replied.
TEST(Dispatch, LogWebviewErrorChecksItsArguments) {
  DispatchApp app(cmds::BodyTable::defaults());
  EXPECT_EQ(picture(app.call("log_webview_error", Json{{"message", "m"}, {"detail", "d"}})), ran(nullptr));
  EXPECT_EQ(picture(app.call("log_webview_error", Json{{"message", "m"}})),
            error(missing("detail", "log_webview_error")));
  EXPECT_EQ(picture(app.call("log_webview_error", Json{{"message", 1}, {"detail", "d"}})),
            error(invalid("message", "log_webview_error", "invalid type: integer `1`, expected a string")));
}

// Body results convert to JSON; a body's error text is the reply unchanged.
TEST(Dispatch, BodyResultsAndErrorsAreRepliedAsTheyAre) {
  auto table = cmds::BodyTable::defaults();
  table.set<cmds::cmd::prompts_get_active>([](const fw::AppHandle&) -> Result<std::optional<std::string>> {
    return std::nullopt;
  });
  table.set<cmds::cmd::llm_has_api_key>(
      [](const fw::AppHandle&, const std::string& p) -> Result<bool> { return p.starts_with("open"); });
  table.set<cmds::cmd::remote_sessions_clear>([](const fw::AppHandle&) -> Result<uint64_t> { return 7; });
  table.set<cmds::cmd::prompts_delete>(
      [](const fw::AppHandle&, const std::string& id) -> Result<void> { return fail("dlerr: no prompt " + id); });
  table.set<cmds::cmd::hotkeys_pause>([](const fw::AppHandle&) -> Result<void> { return {}; });
  DispatchApp app(std::move(table));
  EXPECT_EQ(picture(app.call("prompts_get_active")), ran(nullptr));
  EXPECT_EQ(picture(app.call("llm_has_api_key", Json{{"provider", "openai"}})), ran(true));
  EXPECT_EQ(picture(app.call("remote_sessions_clear")), ran(7));
  EXPECT_EQ(picture(app.call("prompts_delete", Json{{"id", "p1"}})), error("dlerr: no prompt p1"));
  EXPECT_EQ(picture(app.call("hotkeys_pause")), ran(nullptr));
}

// A body that throws answers "{command}: {what}" (an asynchronous command on
// a worker, a synchronous one on the main thread), and the next command of
// either kind is served.
TEST(Dispatch, ABodyThatThrowsAnswersAnErrorAndTheNextCommandIsServed) {
  auto table = cmds::BodyTable::defaults();
  auto throws = std::make_shared<std::atomic<bool>>(true);
  table.set<cmds::cmd::prompts_list>([throws](const fw::AppHandle&) -> Result<Json> {
    if (*throws) throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
    return Json::array();
  });
  table.set<cmds::cmd::hotkeys_pause>([throws](const fw::AppHandle&) -> Result<void> {
    if (*throws) throw 7;  // not even an exception
    return {};
  });
  DispatchApp app(std::move(table));
  const std::string what = std::ios_base::failure("basic_filebuf::underflow error reading the file").what();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(picture(app.call("prompts_list")), error("prompts_list: " + what));
    EXPECT_EQ(picture(app.call("hotkeys_pause")), error("hotkeys_pause: unknown exception"));
  }
  *throws = false;
  EXPECT_EQ(picture(app.call("prompts_list")), ran(Json::array()));
  EXPECT_EQ(picture(app.call("hotkeys_pause")), ran(nullptr));
}

// Two overlapping calls of an asynchronous command: the first one is slow, the
// second one's reply arrives first; each gets its own reply.
TEST(Dispatch, AsynchronousRepliesArriveInCompletionOrder) {
  auto [gate_tx, gate_rx] = fw::oneshot<bool>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto table = cmds::BodyTable::defaults();
  table.set<cmds::cmd::prompts_list>([calls, gate_rx](const fw::AppHandle&) -> Result<Json> {
    int n = ++*calls;
    if (n == 1) gate_rx.recv();  // the first call waits for the gate
    return Json::array({n});
  });
  DispatchApp app(std::move(table));
  auto first = app.send("prompts_list");
  // Two workers may take two calls in either order: the second is sent once the
  // first is inside its body, so the first is the one that waits at the gate.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (calls->load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(calls->load(), 1);
  // The handler returned before the first body finished: the next call goes in.
  auto second = app.send("prompts_list");
  auto second_reply = second.recv();
  ASSERT_TRUE(second_reply.has_value());
  EXPECT_FALSE(first.ready());
  gate_tx.send(true);
  auto first_reply = first.recv();
  ASSERT_TRUE(first_reply.has_value());
  EXPECT_EQ(picture(*first_reply), ran(Json::array({1})));
  EXPECT_EQ(picture(*second_reply), ran(Json::array({2})));
}

// recordings_read_audio's bytes travel as a raw-bytes reply through the
// socket transport.
TEST(Dispatch, RawBytesReplyThroughTheTransport) {
  const fw::Bytes audio = {'R', 'I', 'F', 'F', 0, 1, 2, 255};
  auto table = cmds::BodyTable::defaults();
  table.set<cmds::cmd::recordings_read_audio>(
      [audio](const fw::AppHandle&, std::string id) -> Result<fw::Bytes> {
        if (id != "rec1") return fail("recording not found: " + id);
        return audio;
      });
  DispatchApp app(std::move(table));
  namespace tp = fw::transport;
  auto dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "dispatch";
  auto server = tp::start(app.app(), tp::Options{dir / "ipc.sock"});
  ASSERT_TRUE(server.has_value()) << server.error();
  auto fd = tp::connect((*server)->path());
  ASSERT_TRUE(fd.has_value()) << fd.error();
  auto send = [&](const Json& m) {
    std::string line = tp::to_line(m) + "\n";
    ASSERT_EQ(::write(*fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  std::string buf;
  auto next = [&]() -> Json {
    for (;;) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return Json::parse(line);
      }
      char chunk[4096];
      ssize_t n = ::read(*fd, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buf.append(chunk, static_cast<size_t>(n));
    }
  };
  send(Json{{"id", 1}, {"command", "recordings_read_audio"}, {"args", {{"id", "rec1"}}}});
  EXPECT_EQ(next(), Json({{"id", 1}, {"bytes", tp::base64_encode(audio)}}));
  send(Json{{"id", 2}, {"command", "recordings_read_audio"}, {"args", {{"id", "nope"}}}});
  EXPECT_EQ(next(), Json({{"id", 2}, {"error", "recording not found: nope"}}));
  ::close(*fd);
  (*server)->stop();
}
