// The recordings library through the program's socket.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modules/dictation/recordings/wav.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

Json invoke(int id, std::string command, Json args = Json::object()) {
  return Json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(RecordingsSocket, ALegacyRecordingIsMigratedPlayedAndIdsAreChecked) {
  TempHome home;
  const fs::path folder = home.root() / "Documents" / "korvale" / "recordings";
  fs::create_directories(folder / "2024-01-01-legacy");
  std::ofstream(folder / "2024-01-01-legacy" / "meta.json")
      << R"({"id":"legacy","created_at":1700000000,"duration_ms":250,"transcript":"Weekly sync","language":"en","model":"small","engine":"local","favorite":false,"audio_file":"audio.wav","sample_rate":16000})";
  ASSERT_TRUE(recordings::wav::write_wav_mono16(folder / "2024-01-01-legacy" / "audio.wav",
                                                std::vector<float>(4000, 0.25f), 16000));
  const std::string wav = read_file(folder / "2024-01-01-legacy" / "audio.wav");

  Proc proc = spawn(korvale_bin());
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  auto call = [&](const Json& msg) {
    EXPECT_TRUE(client->send(msg));
    auto r = client->next_matching("id", msg["id"]);
    EXPECT_TRUE(r) << msg.dump();
    return r ? *r : Json();
  };

  auto list = call(invoke(1, "recordings_list"));
  ASSERT_TRUE(list["ok"].is_array()) << list.dump();
  ASSERT_EQ(list["ok"].size(), 1u);
  EXPECT_EQ(list["ok"][0]["id"], "Weekly sync");
  EXPECT_EQ(list["ok"][0]["audio_path"], (folder / "Weekly sync.wav").string());
  EXPECT_FALSE(fs::exists(folder / "2024-01-01-legacy"));

  auto audio = call(invoke(2, "recordings_read_audio", {{"id", "Weekly sync"}}));
  ASSERT_TRUE(audio.contains("bytes")) << audio.dump();
  auto bytes = util::base64_decode_strict(audio["bytes"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, wav);

  EXPECT_EQ(call(invoke(3, "recordings_delete", {{"id", "../x"}}))["error"], "invalid id");
  EXPECT_EQ(call(invoke(4, "recordings_set_favorite", {{"id", "Weekly sync"}, {"favorite", true}}))["ok"], nullptr);
  EXPECT_EQ(call(invoke(5, "recordings_list"))["ok"][0]["favorite"], true);

  client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
  if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
    ::kill(proc.pid, SIGKILL);
    ::waitpid(proc.pid, nullptr, 0);
  }
}
