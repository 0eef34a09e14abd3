// The permission table and the IPC entry's routing, over the program's cases.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <variant>

#include "framework/acl.hpp"
#include "ipc/running_app.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using korvale::testsupport::error_of;

TEST(Acl, TableHasTheProgramsKeysAndGrants) {
  const auto& t = fw::acl::table();
  EXPECT_EQ(t.allowed().size(), 103u);
  EXPECT_EQ(t.grant_count(), 119u);
  // The event commands carry one grant per capability, in capability order.
  const auto& listen = t.allowed().at("plugin:event|listen");
  ASSERT_EQ(listen.size(), 5u);
  EXPECT_EQ(listen[0].capability, "main-window");
  EXPECT_EQ(listen[4].capability, "tray-popover");
}

TEST(Acl, LabelPatternsMatchWholeLabelsWithStarForAnyRun) {
  auto p = fw::acl::LabelPattern::parse("region-picker-*");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->matches("region-picker-2"));
  EXPECT_TRUE(p->matches("region-picker-"));
  EXPECT_FALSE(p->matches("region-picker"));
  EXPECT_FALSE(p->matches("region-pickerX"));
  EXPECT_FALSE(p->matches("Region-picker-2"));
  auto mid = fw::acl::LabelPattern::parse("a*b*c");
  EXPECT_TRUE(mid->matches("abc"));
  EXPECT_TRUE(mid->matches("axxbyyc"));
  EXPECT_FALSE(mid->matches("acb"));
  EXPECT_FALSE(fw::acl::LabelPattern::parse("").has_value());
}

namespace {
enum class Outcome { Allowed, Refused, Dispatched };
struct Case {
  const char* window;
  const char* command;
  fw::Origin origin;
  Outcome expect;
};
}  // namespace

TEST(IpcEntry, OneTableOverThePermissionCases) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  using enum Outcome;
  const auto L = fw::Origin::Local, F = fw::Origin::Remote;
  const std::vector<Case> cases = {
      {"region-picker-2", "plugin:event|listen", L, Allowed},
      {"region-picker-2", "plugin:window|show", L, Refused},
      {"region-picker", "plugin:event|emit", L, Allowed},
      {"region-pickerX", "plugin:event|listen", L, Refused},
      {"region-pickerX", "plugin:app|version", L, Refused},
      {"region-pickerX", "echo_args", L, Dispatched},
      {"dictation-overlay-3", "plugin:event|unlisten", L, Allowed},
      {"main", "plugin:window|show", L, Allowed},
      {"main", "plugin:window|start_dragging", L, Allowed},
      {"main", "plugin:window|inner_size", L, Allowed},
      {"main", "plugin:window|set_size", L, Refused},
      {"main", "plugin:window|hide", L, Refused},
      {"main", "plugin:window|close", L, Refused},
      {"main", "plugin:store|get", L, Refused},
      {"tray-popover", "plugin:store|get", L, Refused},
      {"main", "plugin:global-shortcut|register", L, Refused},
      {"screenshots-panel", "plugin:global-shortcut|register", L, Refused},
      {"main", "plugin:deep-link|get_current", L, Refused},
      {"main", "plugin:dialog|open", L, Allowed},
      {"main", "plugin:dialog|save", L, Refused},
      {"main", "plugin:dialog|message", L, Refused},
      {"main", "plugin:process|exit", L, Refused},
      {"remote-consent", "plugin:process|restart", L, Refused},
      {"dictation-overlay", "plugin:app|version", L, Refused},
      {"dictation-overlay", "plugin:event|emit", L, Allowed},
      {"tray-popover", "tray_popover_hide", L, Dispatched},
      {"settings", "echo_args", L, Dispatched},
      {"settings", "plugin:event|listen", L, Refused},
      {"main", "echo_args", F, Refused},
      {"main", "plugin:event|listen", F, Refused},
      {"main", "plugin:app|version", F, Refused},
      {"main", "plugin:app|version", L, Allowed},
      {"main", "plugin:path|is_absolute", L, Allowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    const auto& t = fw::acl::table();
    EXPECT_EQ(t.allows(c.command, c.window, c.origin), c.expect == Allowed);
    Json args = {{"event", "x://y"}, {"eventId", 1}, {"path", "/a"}};
    auto before = app.dispatched().size();
    auto r = app.call(c.command, args, c.window, c.origin);
    std::string err = error_of(r);
    bool dispatched = app.dispatched().size() > before;
    switch (c.expect) {
      case Refused:
        EXPECT_EQ(err, fmt::format("Command {} not allowed by ACL", c.command));
        EXPECT_FALSE(dispatched);
        break;
      case Allowed:
        EXPECT_EQ(err.find("not allowed by ACL"), std::string::npos) << err;
        EXPECT_FALSE(dispatched);
        break;
      case Dispatched:
        EXPECT_TRUE(dispatched);
        EXPECT_EQ(err.find("not allowed by ACL"), std::string::npos) << err;
        break;
    }
  }
}

TEST(IpcEntry, ProcessRestartFromMainRequestsARestart) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto r = app.call("plugin:process|restart");
  EXPECT_TRUE(std::holds_alternative<Json>(r));
  // The unprevented restart request ends the loop with the restart code.
  for (int i = 0; i < 500 && app.exit_code() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.exit_code(), fw::RESTART_EXIT_CODE);
}

TEST(IpcEntry, UnknownOwnCommandsAreNotFoundWithTheNameAsSent) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  EXPECT_EQ(error_of(app.call("TTS_STOP")), "Command TTS_STOP not found");
  EXPECT_EQ(error_of(app.call("tts_stop ")), "Command tts_stop  not found");
  auto ok = app.call("echo_args", Json{{"a", 1}});
  ASSERT_TRUE(std::holds_alternative<Json>(ok));
  EXPECT_EQ(std::get<Json>(ok), (Json{{"a", 1}}));
  // A built-in key that is not in the table is refused before any lookup.
  EXPECT_EQ(error_of(app.call("plugin:app|nope")), "Command plugin:app|nope not allowed by ACL");
}

TEST(IpcEntry, BuiltinsAnswerFromTheApplication) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto ok = [&](const char* cmd, Json args = Json::object(), const char* window = "main") {
    auto r = app.call(cmd, std::move(args), window);
    EXPECT_TRUE(std::holds_alternative<Json>(r)) << cmd << ": " << error_of(r);
    return std::holds_alternative<Json>(r) ? std::get<Json>(r) : Json();
  };
  EXPECT_EQ(ok("plugin:app|version"), "0.3.0");
  EXPECT_EQ(ok("plugin:app|name"), "Korvale");
  EXPECT_EQ(ok("plugin:window|get_all_windows").size(), 9u);
  EXPECT_EQ(ok("plugin:window|title", {{"label", "tray-popover"}}), "Korvale \u2014 Menu");
  EXPECT_EQ(ok("plugin:window|is_visible", {{"label", "screenshots-panel"}}), false);
  ok("plugin:window|show", {{"label", "screenshots-panel"}});
  EXPECT_EQ(ok("plugin:window|is_visible", {{"label", "screenshots-panel"}}), true);
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/a", "b/../c", "d.txt"}}}), "/a/c/d.txt");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b.png"}, {"ext", ".png"}}), "b");
  EXPECT_EQ(ok("plugin:path|extname", {{"path", "/a/b.tar.gz"}}), "gz");
  EXPECT_EQ(ok("plugin:path|dirname", {{"path", "/a/b/"}}), "/a");
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 6}, {"path", "korvale/x"}}),
            (home.root() / "Documents/korvale/x").string());
  // A page may not climb out of a base folder.
  EXPECT_NE(error_of(app.call("plugin:path|resolve_directory", {{"directory", 6}, {"path", "../../etc"}})), "");
  // Page-side event commands: names are checked, emit reaches native listeners.
  Json heard;
  app.app().listen("demo://ping", [&](const Json& p) { heard = p; });
  ok("plugin:event|emit", {{"event", "demo://ping"}, {"payload", {{"n", 1}}}}, "dictation-overlay");
  EXPECT_EQ(heard, (Json{{"n", 1}}));
  EXPECT_EQ(error_of(app.call("plugin:event|emit", {{"event", "bad name"}})),
            "only alphanumeric, '-', '/', ':', '_' permitted for event names");
  EXPECT_TRUE(ok("plugin:event|listen", {{"event", "demo://ping"}}).is_number_unsigned());
  // Permitted, but no plugin of this program implements it.
  // The answer names the command after "|".
  EXPECT_EQ(error_of(app.call("plugin:menu|new")), "Command new not found");
  EXPECT_EQ(error_of(app.call("plugin:tray|get_by_id", {{"id", "korvale-tray"}})), "Command get_by_id not found");
}

TEST(IpcEntry, BuiltinArgumentsAnswerTheirOwnTexts) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  const std::string documents = (home.root() / "Documents").string();
  const Json main_title = std::get<Json>(app.call("plugin:window|title"));
  struct Case {
    const char* command;
    Json args;
    std::variant<Json, std::string> answer;  // a value, or an error text
  } cases[] = {
      {"plugin:path|basename", Json::object(), std::string("missing required key path")},
      {"plugin:path|basename", Json::array(), std::string("missing required key path")},
      {"plugin:path|basename", {{"path", 1}}, std::string("invalid type for key path: expected a string")},
      {"plugin:path|basename", {{"path", "/a/b.png"}, {"ext", 5}}, Json("b.png")},  // a non-string ext is no ext
      {"plugin:path|basename", {{"path", "/"}}, std::string("Could not get file name")},
      {"plugin:path|dirname", {{"path", "/"}}, std::string("Could not get parent directory")},
      {"plugin:path|extname", {{"path", "/a/b"}}, std::string("Could not get extension")},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, Json(false)},
      {"plugin:path|normalize", {{"path", "/a/./b/"}}, Json("/a/b")},
      {"plugin:path|join", Json::object(), std::string("missing required key paths")},
      {"plugin:path|join", {{"paths", "a"}}, std::string("invalid type for key paths: expected an array")},
      {"plugin:path|join", {{"paths", Json::array({"a", 1})}}, std::string("invalid type for key paths: expected strings")},
      {"plugin:path|resolve_directory", {{"directory", "6"}}, std::string("missing required key directory")},
      {"plugin:path|resolve_directory", {{"directory", 6.5}}, std::string("missing required key directory")},
      {"plugin:path|resolve_directory", {{"directory", 99}}, std::string("unknown path")},
      {"plugin:path|resolve_directory", {{"directory", 6}, {"path", 7}}, Json(documents)},
      {"plugin:path|resolve_directory", {{"directory", 6}, {"path", ""}}, Json(documents)},
      {"plugin:event|emit", Json::object(), std::string("missing required key event")},
      {"plugin:event|emit", {{"event", 3}}, std::string("invalid type for key event: expected a string")},
      {"plugin:event|emit", {{"event", ""}}, std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names")},
      {"plugin:event|emit", {{"event", "demo://a"}}, Json(nullptr)},
      {"plugin:event|emit_to", {{"event", "bad name"}}, std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names")},
      {"plugin:event|emit_to", {{"event", "demo://a"}}, std::string("missing required key target")},
      {"plugin:event|emit_to", {{"event", "demo://a"}, {"target", 5}}, std::string("invalid target: expected a label")},
      {"plugin:event|emit_to", {{"event", "demo://a"}, {"target", {{"kind", "WebviewWindow"}}}},
       std::string("invalid target: expected a label")},
      {"plugin:event|emit_to", {{"event", "demo://a"}, {"target", {{"kind", "Any"}}}}, Json(nullptr)},
      {"plugin:event|emit_to", {{"event", "demo://a"}, {"target", "main"}}, Json(nullptr)},
      {"plugin:event|listen", {{"event", "a b"}}, std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names")},
      {"plugin:event|unlisten", {{"eventId", -1}}, std::string("missing required key eventId")},
      {"plugin:event|unlisten", {{"eventId", "1"}}, std::string("missing required key eventId")},
      {"plugin:event|unlisten", {{"eventId", 123456u}}, Json(nullptr)},
      {"plugin:window|title", {{"label", "nope"}}, std::string("window not found: nope")},
      {"plugin:window|title", {{"label", 5}}, main_title},  // a non-string label means the caller
      {"plugin:window|monitor_from_point", {{"x", 1}}, std::string("missing required key x or y")},
      {"plugin:window|monitor_from_point", {{"x", "1"}, {"y", 2}}, std::string("missing required key x or y")},
      {"plugin:window|is_maximized", Json::object(), Json(false)},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.command, c.args);
    const std::string what = fmt::format("{} {}", c.command, c.args.dump());
    if (const auto* error = std::get_if<std::string>(&c.answer)) {
      EXPECT_EQ(error_of(r), *error) << what;
    } else {
      ASSERT_TRUE(std::holds_alternative<Json>(r)) << what << ": " << error_of(r);
      EXPECT_EQ(std::get<Json>(r), std::get<Json>(c.answer)) << what;
    }
  }
}
