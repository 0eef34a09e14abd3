// The start-up preload of a selected bundle model through the program's socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "speech/speech_bundles.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

// Starts the program with `id` (runtime `runtime`, bundle made by `make`)
// selected; answers the load-done payload and the memory report.
std::pair<std::string, std::string> preload_through_socket(const std::string& id, const std::string& runtime,
                                                           const std::function<void(const fs::path&)>& make) {
  TempHome home;
  const fs::path data = home.root() / "data" / "app.korvale.desktop";
  fs::create_directories(data / "models");
  make(data / "models" / (id + "-bundle"));
  const Json entry = {{"id", id},          {"category", "stt"},     {"runtime", runtime},
                      {"label", "Tiny " + id}, {"family", "F"},     {"file", id + "-bundle"},
                      {"url", "https://hub.example/x"}, {"approx_bytes", 4096}, {"recommended", false}};
  std::ofstream(data / "model-catalog.json") << Json::array({entry}).dump();
  std::ofstream(data / "settings.json") << Json{{"whisper_model", id}, {"mode", "local"}}.dump();

  ::setenv("KORVALE_STT_PRELOAD_PAUSE_MS", "1500", 1);
  Proc proc = spawn(korvale_bin());
  ::unsetenv("KORVALE_STT_PRELOAD_PAUSE_MS");
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  EXPECT_TRUE(client);
  if (!client) return {};
  EXPECT_TRUE(client->send(Json{{"id", 1}, {"subscribe", Json::array({"model://load-done"})}}));
  EXPECT_TRUE(client->next_matching("id", 1));
  auto done = client->next_matching("event", "model://load-done", std::chrono::seconds(20));
  EXPECT_TRUE(done);
  EXPECT_TRUE(client->send(
      Json{{"id", 2}, {"command", "models_memory_state"}, {"args", Json::object()}, {"window", "main"}}));
  auto report = client->next_matching("id", 2);
  EXPECT_TRUE(report);
  client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
  if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
    ::kill(proc.pid, SIGKILL);
    ::waitpid(proc.pid, nullptr, 0);
  }
  return {done ? util::to_json_compact((*done)["payload"]) : "", report ? util::to_json_compact((*report)["ok"]) : ""};
}

}  // namespace

TEST(BundleSocket, TheSelectedNemotronModelIsPreloaded) {
  auto [done, report] = preload_through_socket("nm", "speechpack", [](const fs::path& dir) { make_nemotron_bundle(dir); });
  EXPECT_EQ(done, R"({"runtime":"nemotron","model":"nm"})");
  EXPECT_EQ(report, R"({"stt_model":"nm","tts_loaded":false,"llm_model":null,"resident":[)"
                    R"({"runtime":"nemotron","id":"nm","label":"Tiny nm","approx_bytes":4096}],"total_bytes":4096})");
}
