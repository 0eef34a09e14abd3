// The phone's input end to end: the program hosts, `korvale-phone` plays the
// hub and the phone, and every input message travels over the real data
// channel; what was posted, pasted and filed is read back through the
// program's socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "support/eventually.hpp"
#include "support/fake_backend.hpp"
#include "support/hosting_env.hpp"
#include "support/korvale_process.hpp"
#include "support/phone_process.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

class PhoneInputE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    answer_hosting(backend_);
    auto hub = phone_.await("hub ", 0, 20s);
    ASSERT_TRUE(hub) << "korvale-phone did not start";
    HostingEnv::set_hub_port(hub->substr(4));
  }

  TempHome home_;
  AccountBackend backend_;
  HostingEnv env_{
      R"([{"id":1,"x":0,"y":0,"width":1512,"height":982,"scale":2},{"id":2,"x":1512,"y":0,"width":1920,"height":1080}])"};
  PhoneProcess phone_;
};

}  // namespace

TEST_F(PhoneInputE2E, KeysNoticesSnipsAndGesturesOverTheDataChannel) {
  // The program's diagnostics are drained (and kept for a failure); the
  // drain ends with the program, which ends first.
  std::mutex err_mu;
  std::string err_text;
  std::jthread drain;
  ProgramSession program;
  ASSERT_TRUE(program.start());
  drain = std::jthread([&, fd = program.err_fd()] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(err_mu);
      err_text.append(buf, static_cast<size_t>(n));
    }
  });
  auto call = [&](const std::string& command, Json args = Json::object()) { return program.invoke(command, args); };
  auto platform = [&](const std::string& name, Json args) { return program.input(name, args)["ok"]; };

  auto begun = call("auth_begin_signin");
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  ASSERT_TRUE(call("auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
  auto on = call("remote_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.contains("ok")) << on.dump();
  // The user lets the phone in.
  auto let_in = call("remote_connect_now", {{"pairingId", "pair-1"}});
  ASSERT_TRUE(let_in.contains("ok")) << let_in.dump();
  // The phone offers again at once rather than at its next repeat.
  phone_.send("!offer");
  // The channel is open once the display list arrives.
  ASSERT_TRUE(phone_.await(R"(dc {"t":"displays")", 0, 90s)) << "no data channel; the program said:\n" << [&] {
    std::lock_guard lock(err_mu);
    return err_text;
  }();
  platform("synthetic-events", {{"clear", true}});

  // Command+A: the A key down and up with the Command flag.
  phone_.send(R"({"t":"key","code":"KeyA","mods":{"cmd":true}})");
  Json events;
  ASSERT_TRUE(eventually([&] {
    events = platform("synthetic-events", Json::object());
    return events.size() >= 2;
  }, 30s)) << events.dump();
  ASSERT_EQ(events.size(), 2u) << events.dump();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i]["code"], 0);
    EXPECT_EQ(events[i]["down"], i == 0);
    EXPECT_EQ(events[i]["flags"], 1048576);
    EXPECT_EQ(events[i]["own"], true);
  }

  // Command+Q is refused with a notice, and nothing is posted.
  size_t mark = phone_.line_count();
  phone_.send(R"({"t":"key","code":"KeyQ","mods":{"cmd":true}})");
  EXPECT_TRUE(phone_.await(R"(dc {"code":"input_blocked","t":"notice"})", mark, 30s));
  EXPECT_EQ(platform("synthetic-events", Json::object()).size(), 2u);

  // A region snip of half the main screen each way (scale 2), not pasted:
  // one 1512 × 982 picture in the active prompt.
  EXPECT_EQ(call("screenshot_list")["ok"], Json::array());
  phone_.send(R"({"t":"snip","x":0.5,"y":0.5,"w":0.5,"h":0.5,"paste":false})");
  Json list;
  ASSERT_TRUE(eventually([&] {
    list = call("screenshot_list")["ok"];
    return list.is_array() && !list.empty();
  }, 30s)) << list.dump();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["width"], 1512);
  EXPECT_EQ(list[0]["height"], 982);

  // No Spaces interface here: a notice, then the acknowledgement.
  mark = phone_.line_count();
  phone_.send(R"({"t":"gesture","kind":"space_left"})");
  ASSERT_TRUE(phone_.await(R"(dc {"t":"gesture_ack")", mark, 30s));
  std::vector<std::string> got;
  for (auto& m : phone_.dc_after(mark))
    if (m.find("notice") != std::string::npos || m.find("gesture_ack") != std::string::npos) got.push_back(m);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"code":"input_no_spaces_api","t":"notice"})",
                                           R"({"t":"gesture_ack","kind":"space_left","ok":false,"route":"none","reason":"no_api"})"}));
  // Dock kinds go to the (recorded) Dock.
  mark = phone_.line_count();
  phone_.send(R"({"t":"gesture","kind":"launchpad"})");
  EXPECT_TRUE(phone_.await(R"(dc {"t":"gesture_ack","kind":"launchpad","ok":true,"route":"dock"})", mark, 30s));
  EXPECT_EQ(platform("spaces", Json::object())["dock"], Json::array({"com.apple.launchpad.toggle"}));

}
