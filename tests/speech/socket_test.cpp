// The start-up preload and the model memory through the program's socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

Json invoke(int id, std::string command) {
  return Json{{"id", id}, {"command", std::move(command)}, {"args", Json::object()}, {"window", "main"}};
}

}  // namespace

TEST(SpeechSocket, ThePreloadedModelIsReportedAndUnloaded) {
  TempHome home;
  const fs::path models = home.root() / "data" / "app.korvale.desktop" / "models";
  fs::create_directories(models);
  fs::copy_file(std::string(KORVALE_ENGINE_FIXTURES) + "/tiny-whisper.bin", models / "ggml-medium.bin");
  // A short start pause, long enough to subscribe before the load ends.
  ::setenv("KORVALE_STT_PRELOAD_PAUSE_MS", "1500", 1);
  Proc proc = spawn(korvale_bin());
  ::unsetenv("KORVALE_STT_PRELOAD_PAUSE_MS");
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(
      Json{{"id", 1}, {"subscribe", Json::array({"model://load-start", "model://load-done", "model://unloaded"})}}));
  ASSERT_TRUE(client->next_matching("id", 1));

  auto done = client->next_matching("event", "model://load-done", std::chrono::seconds(20));
  ASSERT_TRUE(done);
  EXPECT_EQ(util::to_json_compact((*done)["payload"]), R"({"runtime":"whisper","model":"medium"})");

  auto call = [&](const Json& msg) {
    EXPECT_TRUE(client->send(msg));
    auto r = client->next_matching("id", msg["id"]);
    EXPECT_TRUE(r) << msg.dump();
    return r ? *r : Json();
  };
  EXPECT_EQ(util::to_json_compact(call(invoke(2, "models_memory_state"))["ok"]),
            R"({"stt_model":"medium","tts_loaded":false,"llm_model":null,"resident":[)"
            R"x({"runtime":"whisper","id":"medium","label":"Medium · multilingual (1.5 GB)","approx_bytes":1572864000}],)x"
            R"("total_bytes":1572864000})");

  // The unload answers null and sends one event before the next reply.
  ASSERT_TRUE(client->send(invoke(3, "stt_unload")));
  ASSERT_TRUE(client->send(invoke(4, "models_memory_state")));
  std::vector<Json> unloads;
  std::optional<Json> reply3, reply4;
  while (!reply4) {
    auto m = client->next();
    ASSERT_TRUE(m);
    if (m->contains("event") && (*m)["event"] == "model://unloaded") unloads.push_back((*m)["payload"]);
    if (m->contains("id") && (*m)["id"] == 3) reply3 = m;
    if (m->contains("id") && (*m)["id"] == 4) reply4 = m;
  }
  ASSERT_TRUE(reply3);
  EXPECT_EQ((*reply3)["ok"], nullptr) << reply3->dump();
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(util::to_json_compact(unloads[0]), R"({"category":"stt"})");
  EXPECT_EQ(util::to_json_compact((*reply4)["ok"]),
            R"({"stt_model":null,"tts_loaded":false,"llm_model":null,"resident":[],"total_bytes":0})");

  client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
  if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
    ::kill(proc.pid, SIGKILL);
    ::waitpid(proc.pid, nullptr, 0);
  }
}
