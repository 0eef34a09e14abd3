// The phone tools behind the control dispatch: each control message
// of the phone's tools reaches its module and is answered through the
// outbox.
#include <gtest/gtest.h>

#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/session_dispatch.hpp"
#include "platform/testing.hpp"
#include "remote/phone_app.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

class PhoneToolsWiring : public PhoneApp {
 protected:
  void SetUp() override {
    PhoneApp::SetUp();
    const Json screen = {{"id", 1u}, {"x", 0}, {"y", 0}, {"width", 640u}, {"height", 360u}};
    auto layout = platform::testing::set_layout_json(Json::array({screen}));
    ASSERT_TRUE(layout) << layout.error();
    auto [ftx, frx] = fw::channel<remote::capture::Frame>();
    auto [etx, erx] = fw::channel<remote::encoder::EncodedFrame>();
    auto [atx, arx] = fw::channel<remote::capture::AudioChunk>();
    manager_ = std::make_unique<remote::displays::DisplayManager>(ftx, etx, atx, true, false);
  }
  void TearDown() override {
    manager_.reset();
    PhoneApp::TearDown();
  }
  // Applies a control message; answers the tags queued for the phone once
  // the outbox holds `count` messages.
  std::vector<std::string> apply(const std::string& text, std::size_t count = 1) {
    auto msg = remote::protocol::read_client_message(text);
    EXPECT_TRUE(msg) << text;
    EXPECT_FALSE(remote::session::apply_client_message(*manager_, std::move(*msg)));  // no direct reply
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
      for (auto& m : outbox()) seen.push_back(Json::parse(m)["t"]);
      return seen.size() >= count;
    })) << text;
    return seen;
  }
  std::unique_ptr<remote::displays::DisplayManager> manager_;
};

}  // namespace

TEST_F(PhoneToolsWiring, EveryToolAnswersThroughTheOutbox) {
  const std::filesystem::path prompt = content_root() / "prompts" / "p";
  write(prompt / "prompt.md", "");
  std::filesystem::create_directories(prompt / "screenshots");
  ASSERT_TRUE(prompts::storage::write_active_pointer(app(), std::string("p")));

  EXPECT_EQ(apply(R"({"t":"captures"})"), std::vector<std::string>{"captures"});
  EXPECT_EQ(apply(R"({"t":"capture_delete","id":4})"), std::vector<std::string>{"captures"});
  EXPECT_EQ(apply(R"({"t":"capture_copy","id":4})"), std::vector<std::string>{"notice"});
  EXPECT_EQ(apply(R"({"t":"transcripts"})"), std::vector<std::string>{"transcripts"});
  EXPECT_EQ(apply(R"({"t":"transcript_delete","id":"../x"})"), std::vector<std::string>{"transcripts"});
  EXPECT_EQ(apply(R"({"t":"mode"})"), std::vector<std::string>{"mode"});
  EXPECT_EQ(apply(R"({"t":"languages"})"), std::vector<std::string>{"languages"});
  EXPECT_EQ(apply(R"({"t":"set_languages","transcribe":"de","translate":true,"target":"en"})"),
            std::vector<std::string>{"languages"});
  EXPECT_EQ(settings_file()["transcribe_language"], "de");
  EXPECT_EQ(apply(R"({"t":"set_mode","cloud":true})"), std::vector<std::string>{"mode"});
  EXPECT_EQ(settings_file()["mode"], "cloud");
  EXPECT_EQ(settings_file()["llm"]["provider"], "korvale-cloud");
}
