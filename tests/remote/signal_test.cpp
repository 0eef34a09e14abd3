// The signalling client against a fake hub (Beast) and a fake backend, with
// the back-off on a virtual clock.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "modules/account/auth/session.hpp"
#include "modules/remote/signalling/signal.hpp"
#include "modules/remote/status.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_hub.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using testsupport::FakeHub;
using testsupport::read_text;


// A virtual clock: records each wait, waits a little for real. While held,
// a wait lasts until `release` (or 20 s): the client stays in the state it
// left itself in before its back-off, for the test to read.
struct Sleeps {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> waits;
  bool held = false;
  std::function<bool(std::chrono::milliseconds)> fn() {
    return [this](std::chrono::milliseconds d) {
      {
        std::unique_lock lock(mu);
        waits.push_back(d);
        cv.wait_for(lock, 20s, [&] { return !held; });
      }
      std::this_thread::sleep_for(5ms);
      return true;
    };
  }
  std::vector<std::chrono::milliseconds> take() {
    std::lock_guard lock(mu);
    return waits;
  }
  void hold() {
    std::lock_guard lock(mu);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      held = false;
    }
    cv.notify_all();
  }
  // Releases a held clock when it goes, so a failed check cannot leave the
  // client waiting.
  struct Release {
    Sleeps& sleeps;
    ~Release() { sleeps.release(); }
  };
};

class Signalling : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<auth::SessionState>(); }
  void SetUp() override {
    AppFixture::SetUp();
    status::reset_for_tests();
  }
  void TearDown() override {
    status::reset_for_tests();
    AppFixture::TearDown();
  }
  testsupport::AccountBackend backend_;
  FakeHub hub_;
  Sleeps sleeps_;
};

}  // namespace

TEST(SignalRequest, UrlAndHeaderTable) {
  EXPECT_EQ(signal::ws_base_of("https://api.korvale.app"), "wss://api.korvale.app");
  EXPECT_EQ(signal::ws_base_of("http://127.0.0.1:9/x"), "ws://127.0.0.1:9/x");
  EXPECT_EQ(signal::ws_base_of("ftp://a"), "ftp://a");
  auto r = signal::build_request("wss://api.korvale.app", "a b/c-._~é");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tls);
  EXPECT_EQ(r->host, "api.korvale.app");
  EXPECT_EQ(r->port, "443");
  EXPECT_EQ(r->target, "/remote-ws");
  EXPECT_EQ(r->protocol, "korvale.token.a%20b%2Fc-._~%C3%A9");
  EXPECT_FALSE(signal::build_request("ftp://a", "t"));
  EXPECT_FALSE(signal::build_request("not a url", "t"));
  for (std::uint16_t c : {4003, 4004, 4005, 4401, 4403}) EXPECT_TRUE(signal::final_close(c)) << c;
  for (std::uint16_t c : {1000, 1006, 4000, 4400}) EXPECT_FALSE(signal::final_close(c)) << c;
  EXPECT_TRUE(signal::refresh_close(4401));
  EXPECT_TRUE(signal::refresh_close(4005));
  EXPECT_FALSE(signal::refresh_close(4403));
}

TEST_F(Signalling, HelloPingsFramesAndAFinalClose) {
  std::mutex mu;
  std::vector<std::string> seen;
  hub_.set_script([&](websocket::stream<tcp::socket>& ws) {
    {
      std::lock_guard lock(mu);
      seen.push_back(read_text(ws));  // hello
    }
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"t":"ping"})")));
    ws.write(asio::buffer(std::string(R"({"t":"pong"})")));
    ws.write(asio::buffer(std::string(R"({"t":"nope"})")));
    ws.write(asio::buffer(std::string(R"({"t":"hello_ok","role":"hub"})")));
    {
      auto pong = read_text(ws);
      std::lock_guard lock(mu);
      seen.push_back(pong);
    }
    auto sent = read_text(ws);  // the session's frame
    {
      std::lock_guard lock(mu);
      seen.push_back(sent);
    }
    ws.close(websocket::close_reason(static_cast<std::uint16_t>(4401)));
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
  });
  run_app([&](const fw::AppHandle& app) {
    backend_.sign_in(app);
    const int refreshes = backend_.refreshes();
    sleeps_.hold();
    auto client = signal::connect(app, hub_.base_url(), "d1", {sleeps_.fn(), 25s, 5s});
    Sleeps::Release release{sleeps_};
    auto pong = client->incoming().recv_for(5s);
    ASSERT_TRUE(pong);
    EXPECT_TRUE(std::holds_alternative<protocol::frames::Pong>(*pong));
    auto ok = client->incoming().recv_for(5s);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::holds_alternative<protocol::frames::HelloOk>(*ok));
    ASSERT_TRUE(client->send(protocol::frames::Signal{std::nullopt, Json{{"type", "answer"}, {"sdp", "v=0"}}}));
    auto loss = client->losses().recv_for(5s);
    ASSERT_TRUE(loss);
    EXPECT_FALSE(loss->transient);
    // The status is written after the loss and before the back-off; the
    // refresh comes after the back-off, and the next dial after it.
    ASSERT_TRUE(eventually([&] { return sleeps_.take().size() == 1; }));
    EXPECT_EQ(status::snapshot().socket, status::SocketState::Unauthorized);
    EXPECT_GE(status::snapshot().reconnect_attempts, 1u);
    EXPECT_EQ(backend_.refreshes(), refreshes);
    sleeps_.release();
    EXPECT_TRUE(eventually([&] { return backend_.refreshes() == refreshes + 1; }));
    client.reset();
  });
  std::lock_guard lock(mu);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"({"t":"hello","role":"host","device_id":"d1"})");
  EXPECT_EQ(seen[1], R"({"t":"pong"})");
  EXPECT_EQ(seen[2], R"({"t":"signal","payload":{"type":"answer","sdp":"v=0"}})");
  EXPECT_EQ(hub_.targets().at(0), "/remote-ws");
  EXPECT_EQ(hub_.protocols().at(0).rfind("korvale.token.access-", 0), 0u);
}

TEST_F(Signalling, OrdinaryCloseIsTransientAndARefusedUpgradeAsksForARefresh) {
  hub_.set_script([&](websocket::stream<tcp::socket>& ws) {
    (void)read_text(ws);
    ws.close(websocket::close_code::normal);
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
  });
  run_app([&](const fw::AppHandle& app) {
    backend_.sign_in(app);
    auto client = signal::connect(app, hub_.base_url(), "d1", {sleeps_.fn(), 25s, 5s});
    auto loss = client->losses().recv_for(5s);
    ASSERT_TRUE(loss);
    EXPECT_TRUE(loss->transient);
    EXPECT_TRUE(eventually([] { return status::snapshot().socket == status::SocketState::Disconnected; }));
    client.reset();

    hub_.refuse_with = 401;
    const int refreshes = backend_.refreshes();
    const auto waited = sleeps_.take().size();
    sleeps_.hold();
    client = signal::connect(app, hub_.base_url(), "d1", {sleeps_.fn(), 25s, 5s});
    Sleeps::Release release{sleeps_};
    loss = client->losses().recv_for(5s);
    ASSERT_TRUE(loss);
    EXPECT_TRUE(loss->transient);
    // Read in the back-off, before the refresh and the next dial.
    ASSERT_TRUE(eventually([&] { return sleeps_.take().size() == waited + 1; }));
    EXPECT_EQ(status::snapshot().socket, status::SocketState::Unauthorized);
    sleeps_.release();
    EXPECT_TRUE(eventually([&] { return backend_.refreshes() > refreshes; }));
    client.reset();
  });
}

TEST_F(Signalling, BackOffGrowsToThirtySecondsAndSignedOutTouchesNothing) {
  run_app([&](const fw::AppHandle& app) {
    // Signed out: growing waits, status untouched.
    auto client = signal::connect(app, hub_.base_url(), "d1", {sleeps_.fn(), 25s, 5s});
    EXPECT_TRUE(eventually([&] { return sleeps_.take().size() >= 4; }));
    client.reset();
    auto waits = sleeps_.take();
    EXPECT_EQ(waits[0], 1000ms);
    EXPECT_EQ(waits[1], 2000ms);
    EXPECT_EQ(waits[3], 8000ms);
    EXPECT_EQ(status::snapshot().socket, status::SocketState::Idle);
    EXPECT_EQ(status::snapshot().reconnect_attempts, 0u);

    // A hub that cannot be reached: 1, 2, 4, 8, 16, 30, 30 and one more attempt each.
    backend_.sign_in(app);
    Sleeps counted;
    client = signal::connect(app, "http://127.0.0.1:1", "d1", {counted.fn(), 25s, 2s});
    EXPECT_TRUE(eventually([&] { return counted.take().size() >= 7; }));
    client.reset();
    auto w = counted.take();
    const std::vector<std::chrono::milliseconds> expected = {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
    EXPECT_EQ(std::vector(w.begin(), w.begin() + 7), expected);
    EXPECT_GE(status::snapshot().reconnect_attempts, 7u);
    EXPECT_FALSE(client);
  });
}
