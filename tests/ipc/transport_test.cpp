// The local socket transport, in process.
#include <gtest/gtest.h>
#include <fmt/core.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <poll.h>

#include "framework/config.hpp"
#include "framework/transport.hpp"
#include "ipc/running_app.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace tp = fw::transport;

namespace {

// A raw line client with a receive timeout, so a broken server fails the test instead of hanging it.
class LineClient {
 public:
  explicit LineClient(const fs::path& path) {
    auto fd = tp::connect(path);
    EXPECT_TRUE(fd.has_value()) << fd.error();
    fd_ = fd.value_or(-1);
  }
  ~LineClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send_raw(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void send(const Json& j) { send_raw(tp::to_line(j) + "\n"); }
  // The next message, or a null JSON after 10 s / on close.
  Json next() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return Json::parse(line);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return nullptr;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  Json reply(const Json& id) {
    for (Json m = next(); !m.is_null(); m = next())
      if (m.contains("id") && m["id"] == id) return m;
    return nullptr;
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// How deep a value's arrays and objects go.
std::size_t json_depth_of(const Json& j) {
  std::size_t deepest = 0;
  if (j.is_array() || j.is_object())
    for (const auto& v : j) deepest = std::max(deepest, json_depth_of(v));
  return j.is_array() || j.is_object() ? deepest + 1 : 0;
}

}  // namespace

TEST(Transport, SocketPathFollowsTheRuntimeFolder) {
  testsupport::TempHome home;
  EXPECT_EQ(tp::socket_path().value(), home.root() / "run" / "korvale" / "ipc.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto p = tp::socket_path().value();
  EXPECT_EQ(p.filename(), "ipc.sock");
  EXPECT_EQ(p.parent_path().filename(), fmt::format("korvale-{}", ::getuid()));
}

TEST(Transport, FolderAndSocketArePrivateAndForeignFoldersAreRefused) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  fs::path sock = (*server)->path();
  struct stat st{};
  ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second server never takes over a live socket.
  auto second = tp::start(app.app());
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("another instance is listening"), std::string::npos);
  (*server)->stop();
  EXPECT_FALSE(fs::exists(sock));

  // Wider permissions, a symlink, or (as root) another owner: refused.
  fs::path dir = home.root() / "run" / "korvale";
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto wide = tp::start(app.app());
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), fmt::format("refusing {}: permissions 750 are wider than 700", dir.string()));
  fs::remove_all(dir);
  fs::create_directory(home.root() / "elsewhere");
  fs::permissions(home.root() / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(home.root() / "elsewhere", dir);
  EXPECT_FALSE(tp::start(app.app()).has_value());
  fs::remove_all(dir);
  if (::getuid() == 0) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
    auto foreign = tp::start(app.app());
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), fmt::format("refusing {}: owned by another user (uid 12345)", dir.string()));
  }
  // A stale socket file left by a dead instance is replaced.
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(sock));
  auto again = tp::start(app.app());
  ASSERT_TRUE(again.has_value()) << again.error();
  (*again)->stop();
}

TEST(Transport, InvokeEventsAndPlatformInputsOverTheSocket) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  LineClient listener((*server)->path());
  listener.send({{"id", "s"}, {"subscribe", {"demo://ping"}}});
  EXPECT_EQ(listener.reply("s"), (Json{{"id", "s"}, {"ok", nullptr}}));

  LineClient c((*server)->path());
  c.send({{"id", 1}, {"command", "nope_command"}, {"args", Json::object()}});
  EXPECT_EQ(c.reply(1), (Json{{"id", 1}, {"error", "Command nope_command not found"}}));
  c.send({{"id", 2}, {"command", "echo_args"}, {"args", {{"k", "v"}}}, {"window", "region-pickerX"}});
  EXPECT_EQ(c.reply(2)["ok"], (Json{{"k", "v"}}));
  c.send({{"id", 3}, {"command", "echo_args"}, {"bytes", tp::base64_encode(fw::Bytes{0, 1, 255})}});
  EXPECT_EQ(c.reply(3)["bytes"], "AAH/");
  c.send({{"id", 4}, {"command", "echo_args"}, {"origin", "foreign"}});
  EXPECT_EQ(c.reply(4)["error"], "Command echo_args not allowed by ACL");
  c.send({{"id", 5}, {"command", "plugin:window|show"}, {"window", "region-picker-2"}});
  EXPECT_EQ(c.reply(5)["error"], "Command plugin:window|show not allowed by ACL");

  // An event emitted from a page reaches subscribers, and only those.
  c.send({{"id", 6}, {"command", "plugin:event|emit"}, {"args", {{"event", "demo://other"}, {"payload", 0}}}});
  EXPECT_TRUE(c.reply(6).contains("ok"));
  c.send({{"id", 7}, {"command", "plugin:event|emit"}, {"args", {{"event", "demo://ping"}, {"payload", {1, 2}}}}});
  EXPECT_TRUE(c.reply(7).contains("ok"));
  EXPECT_EQ(listener.next(), (Json{{"event", "demo://ping"}, {"payload", {1, 2}}, {"target", nullptr}}));

  // Platform inputs: a module's own, and the built-in reopen.
  tp::register_platform_input(app.app(), "test-echo", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (!args.contains("x")) return fail("x missing");
    return args["x"];
  });
  c.send({{"id", 8}, {"platform", "test-echo"}, {"args", {{"x", 42}}}});
  EXPECT_EQ(c.reply(8)["ok"], 42);
  c.send({{"id", 9}, {"platform", "test-echo"}});
  EXPECT_EQ(c.reply(9)["error"], "x missing");
  tp::unregister_platform_input(app.app(), "test-echo");
  c.send({{"id", 10}, {"platform", "test-echo"}});
  EXPECT_EQ(c.reply(10)["error"], "platform input test-echo is not supported");
  c.send({{"id", 11}, {"platform", "reopen"}});
  EXPECT_EQ(c.reply(11)["ok"], nullptr);
  c.send({{"id", 12}, {"platform", "exit"}, {"args", {{"code", "x"}}}});
  EXPECT_EQ(c.reply(12)["error"], "invalid code: expected a 32-bit integer");
  (*server)->stop();
}

// Each app has its own platform inputs: what one registers, replaces or
// removes never reaches another, and each starts with the built-in ones.
TEST(Transport, PlatformInputsBelongToTheirApplication) {
  testsupport::TempHome home;
  fw::Builder b1, b2;
  auto one = b1.build(fw::Context{fw::korvale_config(), {}});
  auto two = b2.build(fw::Context{fw::korvale_config(), {}});
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_TRUE(two.has_value()) << two.error();
  const fw::AppHandle& a = one->handle();
  const fw::AppHandle& b = two->handle();
  auto answer = [](Json value) {
    return [value](const fw::AppHandle&, const Json&) -> Result<Json> { return value; };
  };
  tp::register_platform_input(a, "test-only-here", answer("a"));
  tp::register_platform_input(a, "reopen", answer("a's reopen"));
  tp::register_platform_input(b, "test-both", answer("b"));
  tp::register_platform_input(a, "test-both", answer("a"));

  EXPECT_EQ(tp::deliver_platform_input(a, "test-only-here", {}), Result<Json>("a"));
  EXPECT_EQ(tp::deliver_platform_input(b, "test-only-here", {}),
            Result<Json>(fail("platform input test-only-here is not supported")));
  EXPECT_EQ(tp::deliver_platform_input(a, "reopen", {}), Result<Json>("a's reopen"));
  EXPECT_EQ(tp::deliver_platform_input(b, "reopen", {}), Result<Json>(nullptr));
  EXPECT_EQ(tp::deliver_platform_input(b, "exit", Json{{"code", "x"}}),
            Result<Json>(fail("invalid code: expected a 32-bit integer")));

  tp::unregister_platform_input(a, "test-both");
  EXPECT_EQ(tp::deliver_platform_input(a, "test-both", {}),
            Result<Json>(fail("platform input test-both is not supported")));
  EXPECT_EQ(tp::deliver_platform_input(b, "test-both", {}), Result<Json>("b"));

  // So are its servers: stopping one app's leaves the other's serving.
  tp::Options to_a, to_b;
  to_a.path = home.root() / "run" / "korvale" / "a.sock";
  to_b.path = home.root() / "run" / "korvale" / "b.sock";
  auto served_a = tp::start(a, to_a);
  auto served_b = tp::start(b, to_b);
  ASSERT_TRUE(served_a.has_value()) << served_a.error();
  ASSERT_TRUE(served_b.has_value()) << served_b.error();
  tp::stop_all(a);
  EXPECT_FALSE(fs::exists(*to_a.path));
  EXPECT_FALSE(tp::connect(*to_a.path).has_value());
  LineClient client(*to_b.path);
  client.send({{"id", 1}, {"platform", "test-both"}});
  EXPECT_EQ(client.reply(1), (Json{{"id", 1}, {"ok", "b"}}));
  tp::stop_all(b);
  EXPECT_FALSE(fs::exists(*to_b.path));
}

// A server on an application that never runs ends when the application
// goes: the application's drain stops it, its connections close, its socket
// file goes, and its I/O threads are joined (the test would hang otherwise).
TEST(Transport, AServerEndsWithAnApplicationThatNeverRan) {
  testsupport::TempHome home;
  fs::path path;
  std::optional<LineClient> c;
  {
    fw::Builder b;
    auto built = b.build(fw::Context{fw::korvale_config(), {}});
    ASSERT_TRUE(built.has_value()) << built.error();
    auto server = tp::start(built->handle());
    ASSERT_TRUE(server.has_value()) << server.error();
    path = (*server)->path();
    EXPECT_EQ((*server)->stats().io_threads, 2u);
    c.emplace(path);
    c->send({{"id", "s"}, {"subscribe", Json::array()}});
    EXPECT_EQ(c->reply("s"), (Json{{"id", "s"}, {"ok", nullptr}}));
  }
  EXPECT_TRUE(c->next().is_null());
  EXPECT_FALSE(fs::exists(path));
}

TEST(Transport, BadInputGetsAnErrorAndTheConnectionGoesOn) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  tp::Options opts;
  opts.max_line = 4096;
  auto server = tp::start(app.app(), opts);
  ASSERT_TRUE(server.has_value()) << server.error();
  LineClient c((*server)->path());
  const std::vector<std::string> bad = {
      "not json",
      "[1,2]",
      "{\"id\": 1, \"command\": 5}",
      "{\"id\": 1, \"command\": \"x\", \"bytes\": \"***\"}",
      "{\"id\": 1, \"command\": \"x\", \"window\": 3}",
      "{\"id\": {\"a\": 1}, \"command\": \"x\"}",
      "{\"id\": 1, \"whatever\": true}",
      "{\"id\": 1, \"subscribe\": [1]}",
      "{\"id\": 1, \"args\": \"\xff\xfe\"}",
      std::string(1000, '[') + std::string(1000, ']'),
  };
  for (const auto& line : bad) {
    SCOPED_TRACE(line.substr(0, 60));
    c.send_raw(line + "\n");
    Json r = c.next();
    ASSERT_TRUE(r.is_object());
    EXPECT_TRUE(r["error"].is_string());
  }
  // Still serving on the same connection.
  c.send({{"id", 99}, {"command", "echo_args"}, {"args", 1}});
  EXPECT_EQ(c.reply(99)["ok"], 1);
  // An over-long line closes that connection; the server keeps serving others.
  c.send_raw(std::string(10000, 'x'));
  EXPECT_EQ(c.next()["error"], "message too long");
  EXPECT_TRUE(c.next().is_null());
  LineClient d((*server)->path());
  d.send({{"id", 1}, {"command", "echo_args"}, {"args", 2}});
  EXPECT_EQ(d.reply(1)["ok"], 2);
  (*server)->stop();
}

// Nesting up to the cap is served and past it refused with the same reply,
// for short lines and for long ones (read off the I/O threads) alike.
TEST(Transport, NestingIsCappedAlikeOnShortAndLongLines) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  LineClient c((*server)->path());
  const std::string long_text(100 * 1024, 'q');
  const Json too_deep = {{"id", nullptr}, {"error", "invalid message: nested too deeply"}};
  for (bool long_line : {false, true}) {
    SCOPED_TRACE(long_line ? "long line" : "short line");
    const std::string filler = long_line ? ",\"filler\":\"" + long_text + "\"" : "";
    // The message object is one level; args take the rest.
    auto message = [&](int id, std::size_t arrays, const std::string& tail) {
      return "{\"id\":" + std::to_string(id) + filler + ",\"command\":\"echo_args\",\"args\":" +
             std::string(arrays, '[') + std::string(arrays, ']') + tail + "}\n";
    };
    c.send_raw(message(1, 255, ""));
    Json r = c.next();
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(json_depth_of(r["ok"]), 255u);
    c.send_raw(message(2, 256, ""));
    EXPECT_EQ(c.next(), too_deep);
    c.send_raw(message(3, 300, "]]]"));  // not even JSON: the depth is what is said
    EXPECT_EQ(c.next(), too_deep);
    // Brackets inside a string are text.
    c.send_raw("{\"id\":4" + filler + ",\"command\":\"echo_args\",\"args\":\"" + std::string(400, '[') + "\"}\n");
    EXPECT_EQ(c.next()["ok"], std::string(400, '['));
  }
  (*server)->stop();
}

// A cheap command the router lets run anywhere is answered on the I/O thread
// when its connection has nothing else in flight; behind a call still on its
// way to the main thread it goes there too, so the replies keep their order.
TEST(Transport, ACheapCommandSkipsTheMainThreadOnlyWithNothingToOvertake) {
  testsupport::TempHome home;
  testsupport::RunningApp app;
  auto server = tp::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();
  LineClient c((*server)->path());
  c.send({{"id", 1}, {"command", "quick_echo"}, {"args", {{"n", 1}}}});
  EXPECT_EQ(c.next(), (Json{{"id", 1}, {"ok", {{"args", {{"n", 1}}}, {"main", false}}}}));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // In one write: a main-thread call, then the cheap one.
    c.send_raw(tp::to_line(Json{{"id", "a"}, {"command", "echo_args"}, {"args", round}}) + "\n" +
               tp::to_line(Json{{"id", "b"}, {"command", "quick_echo"}, {"args", round}}) + "\n");
    EXPECT_EQ(c.next(), (Json{{"id", "a"}, {"ok", round}}));
    EXPECT_EQ(c.next(), (Json{{"id", "b"}, {"ok", {{"args", round}, {"main", true}}}}));
  }
  // Many in one write, each answered in turn on the connection's own thread.
  // The last reply reaches us a moment before the connection counts its call
  // done: the main thread writes it, then hands the count to the connection's
  // thread, and only then counts it done for the server. Once the server's
  // count is back to none, the connection's comes before anything we send.
  ASSERT_TRUE(testsupport::eventually([&] { return (*server)->stats().inflight == 0; }));
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += tp::to_line(Json{{"id", i}, {"command", "quick_echo"}, {"args", i}}) + "\n";
  c.send_raw(burst);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(c.next(), (Json{{"id", i}, {"ok", {{"args", i}, {"main", false}}}}));
  (*server)->stop();
}

TEST(Transport, Base64RoundTrips) {
  for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("abcd"), std::string("\xff\0\x10", 3)}) {
    fw::Bytes b(s.begin(), s.end());
    auto back = tp::base64_decode(tp::base64_encode(b));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, b);
  }
  EXPECT_FALSE(tp::base64_decode("abc").has_value());
  EXPECT_FALSE(tp::base64_decode("ab!=").has_value());
}
