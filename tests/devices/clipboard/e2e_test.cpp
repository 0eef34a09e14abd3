// The pasteboard and the drags read back from outside the running program.
#include <gtest/gtest.h>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

TEST(ClipboardEndToEnd, WritesAndDragsAreReadBackThroughPlatformInputs) {
  TempHome home;
  ::setenv("KORVALE_SCREEN_LAYOUT", R"({"screens":[{"x":0,"y":0,"width":1280,"height":800}],"pointer":{"x":300,"y":200}})", 1);
  Proc p = spawn(korvale_bin());
  ::unsetenv("KORVALE_SCREEN_LAYOUT");
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  auto roundtrip = [&](int id, Json msg) {
    msg["id"] = id;
    EXPECT_TRUE(c->send(msg));
    auto r = c->next_matching("id", id);
    return r ? *r : Json();
  };
  Json r = roundtrip(1, {{"command", "clipboard_write_text"}, {"args", {{"text", "héllo"}}}, {"window", "main"}});
  EXPECT_EQ(r["ok"], nullptr) << r.dump();
  r = roundtrip(2, {{"platform", "pasteboard"}, {"args", Json::object()}});
  EXPECT_EQ(r["ok"]["items"], Json::parse(R"([{"type":"text","text":"héllo"}])")) << r.dump();
  const int64_t count = r["ok"]["change_count"].get<int64_t>();

  r = roundtrip(3, {{"platform", "pasteboard"}, {"args", {{"refuse_next", true}}}});
  r = roundtrip(4, {{"command", "clipboard_write_text"}, {"args", {{"text", "x"}}}, {"window", "main"}});
  EXPECT_EQ(r["error"], "NSPasteboard.writeObjects returned false");
  r = roundtrip(5, {{"platform", "pasteboard"}, {"args", Json::object()}});
  EXPECT_EQ(r["ok"], (Json{{"change_count", count + 1}, {"items", Json::array()}}));

  r = roundtrip(6, {{"command", "clipboard_start_paths_drag"},
                    {"args", {{"windowLabel", "main"}, {"paths", {"/tmp/a b.png"}}}},
                    {"window", "main"}});
  EXPECT_EQ(r["ok"], nullptr) << r.dump();
  r = roundtrip(7, {{"platform", "drags"}, {"args", Json::object()}});
  ASSERT_EQ(r["ok"].size(), 1u) << r.dump();
  EXPECT_EQ(r["ok"][0]["window"], "main");
  EXPECT_EQ(r["ok"][0]["operation"], 1);
  EXPECT_EQ(r["ok"][0]["items"][0]["url"], "file:///tmp/a%20b.png");
  EXPECT_EQ(r["ok"][0]["items"][0]["frame"][2], 96);

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}
