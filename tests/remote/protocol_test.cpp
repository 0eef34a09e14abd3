// The wire formats with the hub and the phone: strict reading, exact writing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/remote/signalling/protocol.hpp"

using namespace korvale::remote::protocol;

namespace {

struct ReadCase {
  const char* text;
  bool reads;
};

}  // namespace

TEST(SignalFrames, ReadingFollowsTheStrictRules) {
  const ReadCase cases[] = {
      {R"({"t":"ping"})", true},
      {R"({"t":"ping","seq":3})", true},
      {R"({"t":"pong","anything":[1,2]})", true},
      {R"({"t":"hello_ok"})", false},
      {R"({"t":"hello_ok","role":"hub","extra":1})", true},
      {R"({"t":"signal","payload":null})", true},
      {R"({"t":"signal"})", false},
      {R"({"t":"signal","from":null,"payload":{}})", true},
      {R"({"role":"host","t":"peer_left"})", true},
      {R"({"t":"Ping"})", false},
      {R"({"t":"hello-ok","role":"hub"})", false},
      {R"({"t":"error","code":"a","code":"b"})", false},
      {R"({"t":"error","code":7})", false},
      {R"({"t":"ping"} {"t":"ping"})", false},
      {R"({"t":"ping","t":"ping"})", false},
      {R"({"seq":1})", false},
      {R"({"t":5})", false},
      {R"(["ping"])", false},
      {"  {\"t\":\"ping\"}\n", true},
      {R"({"t":"consent_request","pairing_id":"p","code":"c","expires_at":"x"})", true},
      {R"({"t":"consent_request","pairing_id":"p","code":"c"})", false},
      {R"({"t":"hello","role":"host","device_id":"d","session_id":5})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_signal_frame(c.text).has_value(), c.reads) << c.text;
}

TEST(SignalFrames, ReadFieldsAndWrittenForms) {
  auto consent = read_signal_frame(R"({"t":"consent_request","pairing_id":"p1","code":"42","expires_at":"soon"})");
  ASSERT_TRUE(consent);
  const auto& c = std::get<frames::ConsentRequest>(*consent);
  EXPECT_FALSE(c.viewer_ip);
  EXPECT_FALSE(c.viewer_user_agent);
  EXPECT_EQ(write_signal_frame(*consent),
            R"({"t":"consent_request","pairing_id":"p1","code":"42","viewer_ip":null,"viewer_user_agent":null,"expires_at":"soon"})");

  const std::pair<SignalFrame, const char*> golden[] = {
      {frames::Hello{"host", "d1", std::nullopt}, R"({"t":"hello","role":"host","device_id":"d1"})"},
      {frames::Hello{"host", "d1", "s"}, R"({"t":"hello","role":"host","device_id":"d1","session_id":"s"})"},
      {frames::Ping{}, R"({"t":"ping"})"},
      {frames::Pong{}, R"({"t":"pong"})"},
      {frames::Signal{std::nullopt, korvale::Json{{"type", "answer"}, {"sdp", "v=0\r\n"}}},
       R"({"t":"signal","payload":{"type":"answer","sdp":"v=0\r\n"}})"},
      {frames::Error{"q\"x"}, R"({"t":"error","code":"q\"x"})"},
  };
  for (const auto& [frame, text] : golden) {
    EXPECT_EQ(write_signal_frame(frame), text);
    auto back = read_signal_frame(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(write_signal_frame(*back), text);
  }
}

TEST(ClientMessages, ReadingFollowsTheStrictRules) {
  const ReadCase cases[] = {
      {R"({"t":"ping","seq":7})", true},
      {R"({"t":"ping"})", false},
      {R"({"t":"ping","seq":18446744073709551615})", true},
      {R"({"t":"ping","seq":-1})", false},
      {R"({"t":"describe","extra":true})", true},
      {R"({"t":"set_display_mode","ordinal":2,"mode":"focus"})", true},
      {R"({"t":"set_display_mode","ordinal":2.0,"mode":"focus"})", false},
      {R"({"t":"set_display_mode","ordinal":2e0,"mode":"focus"})", false},
      {R"({"t":"set_display_mode","ordinal":-2,"mode":"focus"})", false},
      {R"({"t":"set_display_mode","ordinal":4294967296,"mode":"focus"})", false},
      {R"({"t":"set_display_mode","ordinal":2,"mode":"Focus"})", false},
      {R"({"t":"quality","loss":0,"fps":24})", true},
      {R"({"t":"quality","loss":0.01,"fps":24.5})", false},
      {R"({"t":"quality","loss":0.5,"fps":-2147483648})", true},
      {R"({"t":"quality","loss":0.5,"fps":2147483648})", false},
      {R"({"t":"move_screens","screens":[]})", true},
      {R"({"t":"move_screens","screens":[{"display_id":1,"x":-5,"y":3,"z":0}]})", true},
      {R"({"t":"move_screens","screens":[{"display_id":1,"x":0}]})", false},
      {R"({"t":"set_audio","enabled":1})", false},
      {R"({"t":"set_audio","enabled":true,"enabled":false})", false},
      {R"({"t":"set_quality","level":"saver"})", true},
      {R"({"t":"set_quality","level":"best"})", false},
      {R"({"t":"set_languages","transcribe":"auto","translate":false,"target":"en"})", true},
      {R"({"t":"move","dx":1,"dy":2})", false},  // an input tag is not a control message
      {"{\"t\":\"add_screen\",\"preset\":\"\xff\"}", false},
      {"{\"t\":\"add_screen\",\"preset\":\"\xc3\xa9\"}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_client_message(c.text).has_value(), c.reads) << c.text;

  auto ping = read_client_message(R"({"seq":7,"t":"ping"})");
  ASSERT_TRUE(ping);
  EXPECT_EQ(std::get<client::Ping>(*ping).seq, 7u);
  auto quality = read_client_message(R"({"t":"quality","loss":0,"fps":24})");
  ASSERT_TRUE(quality);
  EXPECT_EQ(std::get<client::Quality>(*quality).loss, 0.0);
  EXPECT_EQ(tag_of(*quality), "quality");
}

TEST(HostMessages, GoldenWrittenForms) {
  DisplayInfo d;
  d.ordinal = 1;
  d.display_id = 69;
  d.width = std::numeric_limits<double>::quiet_NaN();
  d.height = 982;
  d.origin_x = -1512;
  d.origin_y = 0.5;
  d.is_primary = true;
  d.mode = DisplayMode::Focus;
  d.capture_width = 1512;
  d.capture_height = 982;
  d.fps = 30;
  d.bitrate_bps = 4000000;
  d.quality = QualityLevel::Balanced;

  const std::pair<HostMessage, const char*> golden[] = {
      {host::Displays{{d}, true},
       R"({"t":"displays","displays":[{"ordinal":1,"display_id":69,"width":null,"height":982.0,"origin_x":-1512.0,"origin_y":0.5,"is_primary":true,"is_virtual":false,"mode":"focus","capture_width":1512,"capture_height":982,"fps":30,"bitrate_bps":4000000,"quality":"balanced"}],"audio":true})"},
      {host::FocusChanged{2}, R"({"t":"focus_changed","ordinal":2})"},
      {host::Captures{{CaptureItem{3, 640, 480, 1700000000}}},
       R"({"t":"captures","items":[{"id":3,"width":640,"height":480,"at":1700000000}]})"},
      {host::CaptureThumb{3, "UklGRg=="}, R"({"t":"capture_thumb","id":3,"b64":"UklGRg=="})"},
      {host::DictationStage{"transcribing"}, R"({"t":"dictation_stage","stage":"transcribing"})"},
      {host::TranscriptPartial{"hel"}, R"({"t":"transcript_partial","text":"hel"})"},
      {host::Transcripts{{TranscriptItem{"a b", "hi", 5, 1500}}},
       R"({"t":"transcripts","items":[{"id":"a b","text":"hi","at":5,"ms":1500}]})"},
      {host::Mode{true, true, std::nullopt}, R"({"t":"mode","cloud":true,"allowed":true,"reason":null})"},
      {host::Languages{"auto", false, "en", {Lang{"en", "English"}}, {}, {"en"}, 1, false},
       R"({"t":"languages","transcribe":"auto","translate":false,"target":"en","sources":[{"code":"en","name":"English"}],"targets":[],"favorites":["en"],"pinned":1,"locked":false})"},
      {host::ScreensChanged{}, R"({"t":"screens_changed"})"},
      {host::Pong{42}, R"({"t":"pong","seq":42})"},
      {host::Notice{"screen_add_failed"}, R"({"t":"notice","code":"screen_add_failed"})"},
      {host::GestureAck{"swipe_left", true, "native", std::nullopt},
       R"({"t":"gesture_ack","kind":"swipe_left","ok":true,"route":"native"})"},
      {host::GestureAck{"swipe_left", false, "none", "no_neighbour"},
       R"({"t":"gesture_ack","kind":"swipe_left","ok":false,"route":"none","reason":"no_neighbour"})"},
  };
  for (const auto& [m, text] : golden) EXPECT_EQ(write_host_message(m), text);

  EXPECT_EQ(hand_notice("x"), R"({"code":"x","t":"notice"})");
  EXPECT_EQ(hand_transcript("a\"b"), R"({"t":"transcript","text":"a\"b"})");
  EXPECT_EQ(hand_transcript_error(), R"({"t":"transcript_error"})");
}
