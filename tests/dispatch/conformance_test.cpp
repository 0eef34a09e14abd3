// Conformance of the dispatcher with the command table, generated from the
// table itself: every row is invoked the same way, so a row and its
// registration cannot drift apart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "dispatch/harness.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace cmds = korvale_lib::commands;

namespace {

// The first required JSON key of a command, in declaration order.
std::optional<std::string_view> first_required_key(const cmds::CommandInfo& c) {
  for (const auto& p : c.params)
    if (p.kind == cmds::ParamKind::Json && !p.optional) return p.key;
  return std::nullopt;
}

}  // namespace

TEST(CommandTable, NamesAreFoundExactlyAndOnce) {
  std::set<std::string_view> names;
  size_t sync = 0;
  for (size_t i = 0; i < cmds::all().size(); ++i) {
    const auto& c = cmds::all()[i];
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_EQ(cmds::find_command(c.name), std::optional<size_t>(i)) << c.name;
    sync += c.mode == cmds::Mode::Sync;
  }
  EXPECT_EQ(names.size(), 250u);
  EXPECT_EQ(sync, 32u);
  // Near misses match nothing.
  for (std::string_view miss : {"TTS_STOP", "tts_stop ", "tts", "", "tts_sto", "tts_stopp", "plugin:tts_stop",
                                "a_name_longer_than_thirty_three_chars"})
    EXPECT_EQ(cmds::find_command(miss), std::nullopt) << miss;
}

TEST(CommandTable, DefaultBodiesCoverEveryCommandOnce) {
  auto table = cmds::BodyTable::defaults();
  EXPECT_EQ(table.problems(), std::vector<std::string>{});
  for (size_t i = 0; i < cmds::kCommandCount; ++i) EXPECT_TRUE(table.has(i)) << cmds::all()[i].name;
}

// Every command, called with {} on the main thread: a command with a required
// JSON argument is refused for its first key and its body does not run; any
// other command reaches its body. Synchronous ones have replied (on the main
// thread) when the handler returns.
TEST(CommandTable, EveryCommandAnswersEmptyArgumentsAsItsRowSays) {
  auto log = std::make_shared<CallLog>();
  DispatchApp app(recording_table(log));
  for (const auto& c : cmds::all()) {
    SCOPED_TRACE(std::string(c.name));
    bool ready = false;
    auto rx = app.send(std::string(c.name), Json::object(), "main", &ready);
    auto reply = rx.recv();
    ASSERT_TRUE(reply.has_value());
    if (c.mode == cmds::Mode::Sync) {
      EXPECT_TRUE(ready);
    }
    auto before = log->seen().size();
    if (auto key = first_required_key(c)) {
      EXPECT_EQ(picture(*reply),
                Json({{"error", fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                            *key, c.name, c.name, *key)}}));
      EXPECT_EQ(log->seen().size(), before);
    } else {
      EXPECT_FALSE(std::holds_alternative<fw::InvokeError>(*reply));
      ASSERT_FALSE(log->seen().empty());
      EXPECT_EQ(log->seen().back(), c.name);
      std::lock_guard lock(log->mu);
      if (c.mode == cmds::Mode::Sync) {
        EXPECT_EQ(log->threads.back(), app.main_thread());
      } else {
        EXPECT_NE(log->threads.back(), app.main_thread());
      }
    }
  }
}

// A synchronous command invoked from another thread still runs on the main
// thread and has replied when the handler returns.
TEST(CommandTable, SynchronousCommandCalledOffTheMainThreadRunsOnIt) {
  auto log = std::make_shared<CallLog>();
  DispatchApp app(recording_table(log));
  auto [tx, rx] = fw::oneshot<fw::InvokeResponse>();
  app.app().invoke(fw::Invocation{"remote_status_get", Json::object(), "main", fw::Origin::Local, tx});
  EXPECT_TRUE(rx.ready());
  std::lock_guard lock(log->mu);
  ASSERT_EQ(log->commands, std::vector<std::string>{"remote_status_get"});
  EXPECT_EQ(log->threads.back(), app.main_thread());
}

