// What a user does to the desktop, and numbers from outside, driven through
// the real program's socket as a client would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

struct Running {
  Proc proc;
  SocketClient client;
  int next_id = 100;

  std::vector<Json> events;  // events that arrived while waiting for replies

  // One request; answers the whole reply (events on the way are kept).
  Json call(Json msg) {
    const int id = ++next_id;
    msg["id"] = id;
    if (!client.send(msg)) return Json{{"error", "send failed"}};
    for (int i = 0; i < 100; ++i) {
      auto m = client.next(std::chrono::seconds(1));
      if (!m || !m->is_object()) continue;
      if (m->contains("event")) {
        events.push_back(*m);
      } else if (m->value("id", Json()) == id) {
        return *m;
      }
    }
    return Json{{"error", "no reply"}};
  }
  // Whether the event came (already, or within a few seconds).
  bool saw_event(const std::string& name) {
    for (const auto& e : events)
      if (e["event"] == name) return true;
    auto m = client.next_matching("event", name, std::chrono::seconds(5));
    if (m) events.push_back(*m);
    return m.has_value();
  }
  Json invoke(std::string command, Json args = Json::object()) {
    return call({{"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}});
  }
  Json input(std::string name, Json args = Json::object()) {
    return call({{"platform", std::move(name)}, {"args", std::move(args)}});
  }
  void subscribe(std::vector<std::string> events) {
    call({{"subscribe", events}});
  }
};

class Desktop : public ::testing::Test {
 protected:
  void start() {
    Proc p = spawn(korvale_bin());
    read_until(p.err, "ready");
    auto c = connect_when_ready();
    ASSERT_TRUE(c);
    r.emplace(Running{std::move(p), std::move(*c)});
  }
  void TearDown() override {
    if (r && ::waitpid(r->proc.pid, nullptr, WNOHANG) == 0) {
      ::kill(r->proc.pid, SIGKILL);
      ::waitpid(r->proc.pid, nullptr, 0);
    }
    ::unsetenv("KORVALE_BACKEND_URL");
    ::unsetenv("KORVALE_SCREEN_LAYOUT");
  }

  TempHome home_;
  std::optional<Running> r;
};

}  // namespace

// Heights from outside are checked before anything narrows them. JSON has no
// NaN: a client that sends one sends null, which the argument reader refuses.
TEST_F(Desktop, HeightsOutOfRangeAreRefusedWithExactTexts) {
  start();
  const std::string range = ": expected a finite number from 1 to 10000";
  struct Row {
    Json height;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {1e10, "invalid height: 10000000000" + range},
      {5e9, "invalid height: 5000000000" + range},
      {1e308, "invalid height: 1e+308" + range},
      {0.0, "invalid height: 0" + range},
      {-5.0, "invalid height: -5" + range},
      {120.0, ""},
      {10000.0, ""},
  };
  for (const char* command : {"dictation_overlay_set_height", "tray_popover_set_height"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(command) + " " + row.height.dump());
      Json reply = r->invoke(command, {{"height", row.height}});
      if (row.error.empty()) {
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
      } else {
        EXPECT_EQ(reply.value("error", ""), row.error);
      }
    }
    Json nan = r->invoke(command, {{"height", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_EQ(nan.value("error", ""), fmt::format("invalid args `height` for command `{}`: invalid type: null, "
                                                  "expected f64",
                                                  command));
  }
  // The accepted heights took effect; the refused ones changed nothing.
  Json popover = r->input("window-info", {{"label", "tray-popover"}});
  EXPECT_EQ(popover["ok"]["height"], 10000.0) << popover.dump();
  Json overlay = r->input("window-info", {{"label", "dictation-overlay"}});
  EXPECT_EQ(overlay["ok"]["height"], 10000.0) << overlay.dump();
}

TEST_F(Desktop, ATrayClickShowsThePopoverAndAnOutsideClickHidesIt) {
  start();
  r->subscribe({"tray-popover://shown"});
  Json clicked = r->input("tray-click");
  ASSERT_EQ(clicked["ok"], true) << clicked.dump();
  ASSERT_TRUE(r->saw_event("tray-popover://shown"));
  EXPECT_EQ(r->input("window-info", {{"label", "tray-popover"}})["ok"]["visible"], true);

  Json outside = r->input("outside-click", {{"x", 900}, {"y", 700}});
  EXPECT_EQ(outside["ok"], 1) << outside.dump();  // the popover's monitor saw it
  bool hidden = false;
  for (int i = 0; i < 1500 && !hidden; ++i) {
    hidden = r->input("window-info", {{"label", "tray-popover"}})["ok"]["visible"] == false;
    if (!hidden) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(hidden);
}

TEST_F(Desktop, ALayoutChangeMovesTheOverlayToTheNewScreen) {
  start();
  ASSERT_TRUE(r->invoke("dictation_overlay_show").contains("ok"));
  Json before = r->input("window-info", {{"label", "dictation-overlay"}})["ok"];
  ASSERT_LT(before["x"].get<double>(), 1920) << before.dump();

  // The first screen goes away; a new one stands to its right.
  Json layout = {{"screens", {{{"id", 7}, {"x", 3000}, {"y", 0}, {"width", 1440}, {"height", 900}}}},
                 {"pointer", {{"x", 3100}, {"y", 100}}}};
  ASSERT_TRUE(r->input("screen-layout", layout).contains("ok"));
  Json after = r->input("window-info", {{"label", "dictation-overlay"}})["ok"];
  EXPECT_GE(after["x"].get<double>(), 3000) << after.dump();
  EXPECT_LT(after["x"].get<double>() + after["width"].get<double>(), 3000 + 1440 + 1) << after.dump();
  EXPECT_GE(after["y"].get<double>(), 0);
  EXPECT_LT(after["y"].get<double>(), 900);

  Json bad = r->input("screen-layout", {{"screens", {{{"x", "left"}}}}});
  EXPECT_TRUE(bad.contains("error")) << bad.dump();
}

TEST_F(Desktop, ACloseRequestOnMainHidesItAndFlushesTheBoards) {
  start();
  r->subscribe({"board://flush"});
  ASSERT_TRUE(r->invoke("show_main_window").contains("ok"));
  ASSERT_EQ(r->invoke("main_window_is_visible")["ok"], true);
  ASSERT_TRUE(r->input("window-close", {{"label", "main"}}).contains("ok"));
  EXPECT_TRUE(r->saw_event("board://flush"));
  EXPECT_EQ(r->invoke("main_window_is_visible")["ok"], false);
  // The window is hidden, not gone.
  EXPECT_TRUE(r->input("window-info", {{"label", "main"}}).contains("ok"));

  // Bad requests name the input and the field.
  EXPECT_EQ(r->input("window-close", {{"label", "nope"}})["error"], "window-close: no window named \"nope\"");
  EXPECT_EQ(r->input("window-move", {{"label", "main"}, {"x", 1e300}, {"y", 0}})["error"],
            "window-move: invalid x: 1e+300: expected a finite number from -1000000 to 1000000");
  EXPECT_EQ(r->input("window-resize", {{"label", "main"}, {"width", 0}, {"height", 10}})["error"],
            "window-resize: invalid width: 0: expected a finite number from 1 to 100000");
}

TEST_F(Desktop, UserMovesResizesAndFullScreensAWindow) {
  start();
  ASSERT_TRUE(r->invoke("show_main_window").contains("ok"));
  ASSERT_TRUE(r->input("window-move", {{"label", "main"}, {"x", 40}, {"y", 50}}).contains("ok"));
  ASSERT_TRUE(r->input("window-resize", {{"label", "main"}, {"width", 900}, {"height", 700}}).contains("ok"));
  Json info = r->input("window-info", {{"label", "main"}})["ok"];
  EXPECT_EQ(info["x"], 40.0);
  EXPECT_EQ(info["y"], 50.0);
  EXPECT_EQ(info["width"], 900.0);
  EXPECT_EQ(info["height"], 700.0);
  ASSERT_TRUE(r->input("window-fullscreen", {{"label", "main"}, {"fullscreen", true}}).contains("ok"));
  EXPECT_EQ(r->input("window-info", {{"label", "main"}})["ok"]["fullscreen"], true);
  Json moved = r->input("pointer-move", {{"x", 10}, {"y", 10}});
  EXPECT_TRUE(moved["ok"].is_number_unsigned()) << moved.dump();
}

// The updater is built from the configuration: KORVALE_BACKEND_URL decides
// the host and port it asks.
TEST_F(Desktop, TheUpdaterAsksTheConfiguredBackend) {
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  // Other start-up requests (the model catalogue) may reach the same port
  // first: answer each and keep the updater's.
  std::string request;
  std::thread server([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!request.starts_with("GET /updater/") && std::chrono::steady_clock::now() < deadline) {
      pollfd p{srv, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      int c = ::accept(srv, nullptr, nullptr);
      if (c < 0) return;
      request.clear();
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    }
  });

  ::setenv("KORVALE_BACKEND_URL", fmt::format("http://127.0.0.1:{}/api", port).c_str(), 1);
  start();
  Json reply = r->invoke("plugin:updater|check");
  server.join();
  ::close(srv);
  EXPECT_EQ(reply, (Json{{"id", reply["id"]}, {"ok", nullptr}})) << reply.dump();
  EXPECT_TRUE(request.starts_with("GET /updater/linux/")) << request;
  EXPECT_NE(request.find("/0.3.0 HTTP/1.1"), std::string::npos) << request;
  EXPECT_NE(request.find(fmt::format("Host: 127.0.0.1:{}", port)), std::string::npos) << request;
}

