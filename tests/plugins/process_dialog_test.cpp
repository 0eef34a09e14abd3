#include "fixture.hpp"
#include "framework/plugins/plugins.hpp"

namespace {

namespace fs = std::filesystem;

using korvale::Json;
using korvale::fw::AppHandle;
using korvale::fw::RunEvent;
using korvale::fw::plugins::DialogKind;
using korvale::fw::plugins::DialogPlugin;
using korvale::fw::plugins::handle_plugin_command;
using korvale::fw::plugins::ProcessPlugin;

class ProcessTest : public plugin_test::TempHome {};

// Runs an app whose setup step sends `cmd` to the process plugin; answers the
// codes of the exit requests the run-event handler saw and the loop's result.
std::pair<std::vector<std::optional<int32_t>>, int> run_command(plugin_test::TempHome& t, std::string cmd, Json args) {
  std::vector<std::unique_ptr<korvale::fw::Plugin>> plugins;
  plugins.push_back(std::make_unique<ProcessPlugin>());
  korvale::fw::Builder b;
  for (auto& p : plugins) b.plugin(std::move(p));
  b.setup([cmd, args](const AppHandle& app) -> korvale::Result<void> {
    auto r = handle_plugin_command(app, "process", cmd, args);
    if (!r || !*r) return korvale::fail("process command failed");
    return {};
  });
  korvale::fw::Context ctx;
  ctx.config = korvale::fw::korvale_config();
  auto app = b.build(std::move(ctx));
  EXPECT_TRUE(app);
  (void)t;
  std::vector<std::optional<int32_t>> codes;
  int rc = app->run([&](const AppHandle&, RunEvent& ev) {
    if (ev.kind == RunEvent::ExitRequested) codes.push_back(ev.code);
  });
  return {codes, rc};
}

TEST_F(ProcessTest, RestartReachesTheRunEventHandlerWithTheRestartCode) {
  auto [codes, rc] = run_command(*this, "restart", Json::object());
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 2147483647);
  EXPECT_EQ(rc, 2147483647);
}

TEST_F(ProcessTest, ExitCarriesItsCode) {
  auto [codes, rc] = run_command(*this, "exit", Json{{"code", 3}});
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 3);
  EXPECT_EQ(rc, 3);
}

TEST_F(ProcessTest, BadArgumentsAndUnknownCommands) {
  auto app = build_with<ProcessPlugin>();
  auto r = handle_plugin_command(app.handle(), "process", "exit", Json{{"code", "x"}});
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error(), "invalid args `code` for command `exit`: invalid type: string \"x\", expected i32");
  auto big = handle_plugin_command(app.handle(), "process", "exit", Json{{"code", 4294967296LL}});
  ASSERT_TRUE(big && !*big);
  auto unknown = handle_plugin_command(app.handle(), "process", "relaunch", Json::object());
  ASSERT_TRUE(unknown && !*unknown);
  EXPECT_EQ(unknown->error(), "Command relaunch not found");
  EXPECT_FALSE(handle_plugin_command(app.handle(), "global-shortcut", "register", Json::object()));
}

class DialogTest : public plugin_test::TempHome {};

TEST_F(DialogTest, OpenAnswersNoSelectionUnlessScripted) {
  auto app = build_with<DialogPlugin>();
  auto h = app.handle();
  auto* d = h.plugin<DialogPlugin>();
  auto open = [&](Json args) { return *handle_plugin_command(h, "dialog", "open", args); };

  EXPECT_EQ(*open(Json::object()), Json(nullptr));

  ASSERT_TRUE(d->script_answer(DialogKind::Open, "/home/u/a.png"));
  EXPECT_EQ(*open(Json::object()), Json("/home/u/a.png"));
  ASSERT_TRUE(d->script_answer(DialogKind::Open, "/home/u/a.png"));
  EXPECT_EQ(*open(Json{{"options", {{"multiple", true}}}}), Json::parse(R"(["/home/u/a.png"])"));
  ASSERT_TRUE(d->script_answer(DialogKind::Open, Json::parse(R"(["/d/1", "/d/2"])")));
  EXPECT_EQ(*open(Json{{"options", {{"multiple", true}, {"directory", true}}}}), Json::parse(R"(["/d/1","/d/2"])"));
  EXPECT_EQ(*open(Json::object()), Json(nullptr));  // the queue is empty again

  EXPECT_FALSE(d->script_answer(DialogKind::Open, "relative/path"));
  EXPECT_FALSE(d->script_answer(DialogKind::Open, 5));
  auto bad = open(Json{{"options", {{"multiple", "yes"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `multiple` for command `open`: invalid type: string \"yes\", expected a boolean");

  EXPECT_EQ(**handle_plugin_command(h, "dialog", "save", Json::object()), Json(nullptr));
  EXPECT_EQ(**handle_plugin_command(h, "dialog", "message", Json::object()), Json(nullptr));
}

}  // namespace
