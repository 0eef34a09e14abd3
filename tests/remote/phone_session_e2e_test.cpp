// A live phone session end to end against offers the hub relays: the
// program hosts through its socket, `korvale-phone` plays the hub and the
// phone over real WebRTC, and what the program logs is read as it comes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <thread>

#include "support/eventually.hpp"
#include "support/fake_backend.hpp"
#include "support/hosting_env.hpp"
#include "support/phone_process.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"
#include "remote/program_log.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

class PhoneSessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    answer_hosting(backend_);
    auto hub = phone_.await("hub ", 0, 20s);
    ASSERT_TRUE(hub) << "korvale-phone did not start";
    HostingEnv::set_hub_port(hub->substr(4));
    ASSERT_TRUE(program_.start());
    log_.emplace(program_.err_fd());
    auto begun = call("auth_begin_signin");
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();
    ASSERT_TRUE(call("auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
    auto on = call("remote_set_enabled", {{"enabled", true}});
    ASSERT_TRUE(on.contains("ok")) << on.dump();
  }
  Json call(const std::string& command, Json args = Json::object()) { return program_.invoke(command, args); }
  Json status() { return call("remote_status_get")["ok"]; }

  // The user lets the phone in and the phone offers at once; answers
  // whether its data channel then brought the display list.
  bool connect_phone(std::chrono::seconds limit = 60s) {
    const size_t mark = phone_.line_count();
    if (!call("remote_connect_now", {{"pairingId", "pair-1"}}).contains("ok")) return false;
    phone_.send("!offer");
    return phone_.await(R"(dc {"t":"displays")", mark, limit).has_value();
  }
  // A message goes out on the phone's data channel and its answer comes back.
  // The program drops a reply its display thread gives later than 2 s (a
  // busy thread, as right after a set-up on a loaded machine), as a phone
  // would, the ping goes out again when no pong came within 5 s; 20 s in all.
  bool round_trip(int seq) {
    const size_t mark = phone_.line_count();
    const std::string pong = R"(dc {"t":"pong","seq":)" + std::to_string(seq) + "}";
    for (int attempt = 0; attempt < 4; ++attempt) {
      phone_.send(R"({"t":"ping","seq":)" + std::to_string(seq) + "}");
      if (phone_.await(pong, mark, 5s)) return true;
    }
    return false;
  }
  std::string why() { return "\nphone:\n" + phone_.transcript() + "\nprogram:\n" + log_->text(); }

  TempHome home_;
  AccountBackend backend_;
  HostingEnv env_{R"([{"id":1,"x":0,"y":0,"width":640,"height":360}])"};
  PhoneProcess phone_{{"--hub", "0", "--seconds", "600"}};
  // Ends after the program, whose end closes the log's pipe.
  std::optional<ProgramLog> log_;
  ProgramSession program_;
};

Json signal_frame(Json payload) { return {{"t", "signal"}, {"from", "viewer"}, {"payload", std::move(payload)}}; }

}  // namespace

TEST_F(PhoneSessionE2E, OffersThatCannotBeAnsweredLeaveTheLiveSessionAlone) {
  ASSERT_TRUE(connect_phone()) << why();
  const Json viewer = status()["viewer"];
  ASSERT_TRUE(viewer.is_object()) << status().dump();
  const auto answers = phone_.lines_with("answer ").size();

  struct Row {
    const char* name;
    Json payload;
    const char* reason;
  };
  const Row rows[] = {
      {"garbage", {{"type", "offer"}, {"sdp", "v=0 garbage"}}, "does not begin with"},
      {"no media", {{"type", "offer"}, {"sdp", "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"}},
       "no media section"},
      {"no data channel",
       {{"type", "offer"},
        {"sdp",
         "v=0\r\no=- 4611731400430051337 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:video0\r\na=recvonly\r\na=rtcp-mux\r\n"
         "a=rtpmap:96 H264/90000\r\na=setup:actpass\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
         "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"}},
       "no data-channel section"},
  };
  int seq = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Json before = status()["last_error"];
    const auto from = log_->size();
    phone_.send("!hub " + signal_frame(r.payload).dump());
    ASSERT_TRUE(log_->await(std::string("remote: answer failed: bad offer: "), from)) << why();
    EXPECT_NE(log_->text().find(r.reason, from), std::string::npos) << why();
    // The phone's channel still carries messages both ways.
    EXPECT_TRUE(round_trip(++seq)) << why();
    // The status block takes the error after the log line.
    Json s;
    ASSERT_TRUE(eventually([&] {
      s = status();
      return s["last_error"].is_object() && (!before.is_object() || s["last_error"]["at_ms"] > before["at_ms"]);
    })) << s.dump();
    EXPECT_EQ(s["last_error"]["message"], "Could not answer the viewer");
    // The same viewer, its counters not started again.
    ASSERT_TRUE(s["viewer"].is_object()) << s.dump();
    for (const char* key : {"connected_at_ms", "ip", "user_agent"}) EXPECT_EQ(s["viewer"][key], viewer[key]) << key;
    EXPECT_GE(s["viewer"]["frames_sent"], viewer["frames_sent"]) << s.dump();
  }
  // Nothing was answered: the hub saw no answer beyond the first.
  EXPECT_EQ(phone_.lines_with("answer ").size(), answers) << why();
}

TEST_F(PhoneSessionE2E, ARepeatedOfferGetsTheSameAnswerAndKeepsTheSession) {
  ASSERT_TRUE(connect_phone()) << why();
  const Json viewer = status()["viewer"];
  ASSERT_TRUE(viewer.is_object()) << status().dump();
  const auto first = phone_.lines_with("answer ");
  ASSERT_FALSE(first.empty());

  const size_t mark = phone_.line_count();
  const auto from = log_->size();
  phone_.send("!offer");
  ASSERT_TRUE(phone_.await("answer ", mark, 30s)) << why();
  EXPECT_TRUE(log_->await("remote: repeated offer — the answer is sent again", from)) << why();
  EXPECT_EQ(phone_.lines_with("answer ").back(), first.back()) << why();
  EXPECT_TRUE(round_trip(7)) << why();
  const Json s = status();
  EXPECT_EQ(s["viewer"]["connected_at_ms"], viewer["connected_at_ms"]) << s.dump();
  EXPECT_TRUE(s["last_error"].is_null()) << s.dump();
}

// Set-up after set-up, each from the user's approval to the phone's first
// data-channel message; KORVALE_SETUP_ROUNDS sets how many (8 by default).
// The times are printed with their parts (approval to the answer made, to
// the answer at the phone, to the first message), so a run on a loaded
// machine shows their spread and where it goes.
TEST_F(PhoneSessionE2E, RepeatedSetUpsAllSucceed) {
  int rounds = 8;
  if (const char* v = std::getenv("KORVALE_SETUP_ROUNDS")) rounds = std::max(1, std::atoi(v));
  using Ms = std::chrono::duration<double, std::milli>;
  std::vector<double> total, answered, delivered, opened;
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      const size_t mark = phone_.line_count();
      phone_.send("!leave");
      ASSERT_TRUE(phone_.await("left", mark, 30s)) << why();
      ASSERT_TRUE(eventually([&] { return status()["viewer"].is_null(); })) << status().dump();
    }
    const size_t mark = phone_.line_count();
    const auto from = log_->size();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(call("remote_connect_now", {{"pairingId", "pair-1"}}).contains("ok"));
    phone_.send("!offer");
    ASSERT_TRUE(log_->await("remote: answered with", from, 60s)) << why();
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone_.await("answer ", mark, 60s)) << why();
    const auto t2 = std::chrono::steady_clock::now();
    ASSERT_TRUE(phone_.await(R"(dc {"t":"displays")", mark, 60s)) << why();
    const auto t3 = std::chrono::steady_clock::now();
    total.push_back(Ms(t3 - t0).count());
    answered.push_back(Ms(t1 - t0).count());
    delivered.push_back(Ms(t2 - t1).count());
    opened.push_back(Ms(t3 - t2).count());
    std::printf("set-up %d: %.0f ms (answer made %.0f, at the phone %.0f, first message %.0f)\n", i, total.back(),
                answered.back(), delivered.back(), opened.back());
    ASSERT_TRUE(round_trip(i)) << why();
  }
  auto report = [](const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    std::printf("%s ms over %zu: min %.0f median %.0f p90 %.0f max %.0f\n", what, ms.size(), ms.front(), at(0.5),
                at(0.9), ms.back());
  };
  report("set-up", total);
  report("  approval to answer made", answered);
  report("  answer made to answer at the phone", delivered);
  report("  answer at the phone to first message", opened);
}

// A phone that leaves in the middle of a dictation takes its samples with
// it: the next phone's "audio_end" finds nothing to transcribe.
TEST_F(PhoneSessionE2E, ADictationEndsWithTheViewerThatSpokeIt) {
  ASSERT_TRUE(connect_phone()) << why();
  // 3000 samples of quiet (6000 zero bytes are 8000 "A"s in base64), then a
  // round trip, so the chunk has been taken in.
  const std::string b64(8000, 'A');
  phone_.send(R"({"t":"audio","b64":")" + b64 + R"("})");
  ASSERT_TRUE(round_trip(1)) << why();

  const size_t mark = phone_.line_count();
  phone_.send("!leave");
  ASSERT_TRUE(phone_.await("left", mark, 30s)) << why();
  ASSERT_TRUE(eventually([&] { return status()["viewer"].is_null(); })) << status().dump();

  ASSERT_TRUE(connect_phone()) << why();
  const auto from = log_->size();
  const size_t before_end = phone_.line_count();
  phone_.send(R"({"t":"audio_end"})");
  ASSERT_TRUE(phone_.await(R"(dc {"t":"transcript_error"})", before_end, 30s)) << why();
  EXPECT_TRUE(log_->await("remote: dictation failed: no audio captured", from, 10s)) << why();
}
