// The phone's tools end to end: the program hosting through its socket, the
// test phone (korvale-phone) as hub and viewer over a real WebRTC data
// channel, and a fake account backend.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <thread>

#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

// korvale-phone with a pipe to its standard input and its output kept.
class TestPhone {
 public:
  TestPhone() {
    const std::string bin = std::string(KORVALE_BIN_DIR) + "/korvale-phone";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::vector<std::string> args = {bin, "--hub", "0", "--seconds", "90"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~TestPhone() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (wait_exit(pid_, 5s) < 0) ::kill(pid_, SIGKILL), wait_exit(pid_, 5s);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The first line starting with `prefix` not yet taken; none after `limit`.
  std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto it = lines_.begin(); it != lines_.end(); ++it)
        if (it->starts_with(prefix)) {
          std::string found = *it;
          lines_.erase(lines_.begin(), it + 1);
          return found;
        }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        lines_.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
      }
    }
  }

 std::vector<std::string> seen() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

class PhoneToolsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.on("remote.registerDevice", [this](const TrpcCall& c) {
      if (!backend_.authorized(c)) return FakeBackend::unauthorized();
      return FakeBackend::data({{"device_id", "dev-1"}, {"remote_enabled", true}});
    });
    backend_.on("remote.hostConnectNow", [](const TrpcCall&) {
      return FakeBackend::data({{"session_id", "s-1"}, {"device_id", "dev-1"}});
    });
    backend_.on("remote.iceServers", [](const TrpcCall&) { return FakeBackend::data({{"ice_servers", Json::array()}}); });
    ::setenv("KORVALE_SCREEN_LAYOUT", R"([{"id":1,"x":0,"y":0,"width":640,"height":360}])", 1);
    ::setenv("KORVALE_REMOTE_PROBE", "127.0.0.1:9", 1);
    ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  }
  void TearDown() override {
    for (const char* v : {"KORVALE_HUB_URL", "KORVALE_SCREEN_LAYOUT", "KORVALE_REMOTE_PROBE", "KORVALE_BROWSER"})
      ::unsetenv(v);
  }
  Json call(SocketClient& c, const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    c.send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    auto reply = c.next_matching("id", id, 30s);
    EXPECT_TRUE(reply) << command;
    return reply ? *reply : Json();
  }

  TempHome home_;
  AccountBackend backend_;
  int next_id_ = 0;
};

}  // namespace

TEST_F(PhoneToolsEndToEnd, ThePhoneEndsAnEmptyDictationAndSwitchesToTheCloud) {
  TestPhone phone;
  auto hub = phone.line("hub ");
  ASSERT_TRUE(hub);
  ::setenv("KORVALE_HUB_URL", ("http://127.0.0.1:" + hub->substr(4)).c_str(), 1);

  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  auto begun = call(*c, "auth_begin_signin");
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  ASSERT_TRUE(call(*c, "auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
  auto on = call(*c, "remote_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.contains("ok")) << on.dump();
  // The user lets the paired phone in.
  auto approved = call(*c, "remote_connect_now", {{"pairingId", "pair-1"}});
  ASSERT_TRUE(approved.contains("ok")) << approved.dump();

  // The data channel is open once the phone has the display list.
  if (!phone.line(R"(dc {"t":"displays")", 60s)) {
    ADD_FAILURE() << "no data channel; phone: " << Json(phone.seen()).dump() << "\nprogram: " << read_until(p.err, "", 1s)
                  << "\nstatus: " << call(*c, "remote_status_get").dump();
    return;
  }

  phone.say(R"({"t":"audio_end"})");
  EXPECT_TRUE(phone.line(R"(dc {"t":"transcript_error"})"));

  phone.say(R"({"t":"set_mode","cloud":true})");
  EXPECT_TRUE(phone.line(R"(dc {"t":"mode","cloud":true,"allowed":true,"reason":null})"));
  auto settings = call(*c, "settings_load");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["mode"], "cloud");
  EXPECT_EQ(settings["ok"]["llm"]["provider"], "korvale-cloud");

  call(*c, "remote_set_enabled", {{"enabled", false}});
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid, 20s), 0);
}
