// Control messages carried out on the display manager: one row per tag.
#include <gtest/gtest.h>

#include <mutex>

#include "framework/services.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/session_dispatch.hpp"
#include "modules/remote/status.hpp"
#include "modules/remote/peer/virtual_display.hpp"
#include "platform/capture.hpp"
#include "platform/display_registry.hpp"
#include "platform/testing.hpp"
#include "remote/remote_reset.hpp"
#include "support/eventually.hpp"

using namespace korvale;
using namespace korvale::remote;
using protocol::DisplayMode;

namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::reset_remote_world();
    auto bare = fw::Builder().build({});
    ASSERT_TRUE(bare) << bare.error();
    app_.emplace(std::move(*bare));
    host_app::APP.reset();
    host_app::APP.set(fw::WeakAppHandle(app_->handle()));
    Json screens = Json::array();
    for (unsigned i = 0; i < 2; ++i) screens.push_back({{"id", i + 1}, {"x", 640 * i}, {"y", 0}, {"width", 640}, {"height", 360}});
    ASSERT_TRUE(platform::testing::set_layout_json(screens));
    auto [ftx, frx] = fw::channel<capture::Frame>();
    auto [etx, erx] = fw::channel<encoder::EncodedFrame>();
    auto [atx, arx] = fw::channel<capture::AudioChunk>();
    manager_ = std::make_unique<displays::DisplayManager>(ftx, etx, atx, true, false);
    ASSERT_TRUE(manager_->start_all());
    auto rec = [this](std::string what) {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(what));
    };
    tools_.emplace(app_->handle(), [rec](session::phone_tools::Services& t) {
    t.captures_send_list = [rec] { rec("captures"); };
    t.captures_send_thumb = [rec](std::uint32_t id) { rec("thumb " + std::to_string(id)); };
    t.captures_copy = [rec](std::uint32_t id) { rec("copy " + std::to_string(id)); };
    t.captures_delete = [rec](std::uint32_t id) { rec("delete " + std::to_string(id)); };
    t.transcripts_send_list = [rec] { rec("transcripts"); };
    t.transcripts_delete = [rec](const std::string& id) { rec("transcript_delete " + id); };
    t.mode_send_state = [rec] { rec("mode"); };
    t.mode_apply = [rec](const protocol::client::SetMode& m) { rec(m.cloud ? "set_mode cloud" : "set_mode local"); };
    t.languages_send_state = [rec](const fw::AppHandle&) { rec("languages"); };
    t.languages_apply = [rec](const fw::AppHandle&, const protocol::client::SetLanguages&) { rec("set_languages"); };
    });
  }
  void TearDown() override {
    manager_.reset();
    tools_.reset();
    host_app::APP.reset();
    app_.reset();
    for (const auto& s : virtual_display::list()) virtual_display::destroy(s.display_id);
    platform::testing::reset();
  }
  std::optional<protocol::HostMessage> apply(const std::string& text) {
    auto msg = protocol::read_client_message(text);
    EXPECT_TRUE(msg) << text;
    return session::apply_client_message(*manager_, std::move(*msg));
  }
  // The tools reached so far (the language tools run as tasks of the app).
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::optional<fw::App> app_;  // remote hosting's application: holds the recording tools
  std::optional<fw::ScopedServices<session::phone_tools::Services>> tools_;
  std::unique_ptr<displays::DisplayManager> manager_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace

TEST_F(Dispatch, EveryTagWithItsReplyAndItsCall) {
  struct Row {
    std::string text;
    std::string reply;  // the reply's tag, "" for none
    std::string call;   // the phone tool reached, "" for none
  };
  const Row rows[] = {
      {R"({"t":"set_display_mode","ordinal":1,"mode":"focus"})", "displays", ""},
      {R"({"t":"set_follow_cursor","enabled":false})", "", ""},
      {R"({"t":"set_canvas","on":true})", "displays", ""},
      {R"({"t":"set_audio","enabled":true})", "displays", ""},
      {R"({"t":"set_share_audio","enabled":true})", "", ""},
      {R"({"t":"ping","seq":7})", "pong", ""},
      {R"({"t":"quality","loss":0.5,"fps":20})", "", ""},
      {R"({"t":"set_quality","level":"saver"})", "displays", ""},
      {R"({"t":"add_screen","preset":"full_hd"})", "screens_changed", ""},
      {R"({"t":"remove_screen","display_id":99})", "screens_changed", ""},
      {R"({"t":"captures"})", "", "captures"},
      {R"({"t":"capture_thumb","id":3})", "", "thumb 3"},
      {R"({"t":"capture_copy","id":4})", "", "copy 4"},
      {R"({"t":"capture_delete","id":5})", "", "delete 5"},
      {R"({"t":"transcripts"})", "", "transcripts"},
      {R"({"t":"transcript_delete","id":"r1"})", "", "transcript_delete r1"},
      {R"({"t":"mode"})", "", "mode"},
      {R"({"t":"set_mode","cloud":true})", "", "set_mode cloud"},
      {R"({"t":"languages"})", "", "languages"},
      {R"({"t":"set_languages","transcribe":"de","translate":false,"target":"en"})", "", "set_languages"},
      {R"({"t":"move_screen","display_id":2,"x":100,"y":-50})", "displays", ""},
      {R"({"t":"move_screens","screens":[{"display_id":2,"x":0,"y":400}]})", "displays", ""},
      {R"({"t":"describe"})", "displays", ""},
  };
  std::set<std::string> tags;
  for (const auto& row : rows) {
    {
      std::lock_guard lock(mu_);
      calls_.clear();
    }
    auto reply = apply(row.text);
    EXPECT_EQ(reply ? std::string(protocol::tag_of(*reply)) : "", row.reply) << row.text;
    if (!row.call.empty()) {
      EXPECT_TRUE(testsupport::eventually([&] { return !calls().empty(); })) << row.text;
    }
    const auto reached = calls();
    EXPECT_EQ(reached.empty() ? "" : reached.front(), row.call) << row.text;
    EXPECT_LE(reached.size(), 1u);
    tags.insert(std::string(protocol::tag_of(*protocol::read_client_message(row.text))));
  }
  EXPECT_EQ(tags.size(), 23u);
  // What the rows changed.
  EXPECT_FALSE(manager_->follow_cursor);
  EXPECT_TRUE(manager_->canvas());
  EXPECT_TRUE(audio::flags()->VIEWER_WANTS.load());
  EXPECT_TRUE(manager_->share_audio);
  EXPECT_EQ(manager_->audio_owner(), 0u);
  EXPECT_EQ(manager_->quality, protocol::QualityLevel::Saver);
  EXPECT_EQ(manager_->focused(), 1u);
  EXPECT_EQ(manager_->slots().at(1).fps, 15u);
  EXPECT_EQ(virtual_display::list().size(), 1u);
}

TEST_F(Dispatch, RepliesCarryTheDisplaysAndFailuresBecomeNotices) {
  audio::flags()->SHARING = true;
  auto reply = apply(R"({"t":"describe"})");
  ASSERT_TRUE(reply);
  auto& d = std::get<protocol::host::Displays>(*reply);
  EXPECT_TRUE(d.audio);
  ASSERT_EQ(d.displays.size(), 2u);
  EXPECT_EQ(d.displays[1].origin_x, 640.0);

  auto pong = apply(R"({"t":"ping","seq":7})");
  EXPECT_EQ(protocol::write_host_message(*pong), R"({"t":"pong","seq":7})");

  // The same level again still answers the displays.
  EXPECT_TRUE(apply(R"({"t":"set_quality","level":"auto"})"));

  auto bad_preset = apply(R"({"t":"add_screen","preset":"huge"})");
  EXPECT_EQ(std::get<protocol::host::Notice>(*bad_preset).code, "screen_add_failed");
  platform::displays::testing::fail_begin(true);
  for (std::string text : {R"({"t":"move_screen","display_id":2,"x":1,"y":1})",
                           R"({"t":"move_screens","screens":[{"display_id":2,"x":1,"y":1}]})"}) {
    auto r = apply(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(std::get<protocol::host::Notice>(*r).code, "screen_move_failed") << text;
  }
  // Switching a display off and back by control message.
  EXPECT_TRUE(apply(R"({"t":"set_display_mode","ordinal":1,"mode":"off"})"));
  EXPECT_EQ(manager_->slots().at(1).mode, DisplayMode::Off);
  EXPECT_TRUE(apply(R"({"t":"set_display_mode","ordinal":1,"mode":"focus"})"));  // off cannot take the focus
  EXPECT_EQ(manager_->slots().at(1).mode, DisplayMode::Off);
}
