// The speech-model commands through the program's socket.
#include <gtest/gtest.h>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "tts/tts_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

TEST(TtsSocket, StatusOfAPartialAndAnInstalledModel) {
  TempHome home;
  const fs::path model = home.root() / "data" / "app.korvale.desktop" / "models" / "supertonic-3";
  write_file(model / "config.json", std::string(35, 'c'));
  write_file(model / "onnx" / "tts.json", std::string(100, 't'));
  write_file(model / "onnx" / "unicode_indexer.part", std::string(64, 'u'));

  Proc proc = spawn(korvale_bin());
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  int id = 0;
  auto call = [&](std::string command, Json args = Json::object()) {
    Json msg{{"id", ++id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}};
    EXPECT_TRUE(client->send(msg));
    auto r = client->next_matching("id", msg["id"]);
    EXPECT_TRUE(r) << msg.dump();
    return r ? *r : Json();
  };
  const Json which{{"modelId", "supertonic-3"}};

  EXPECT_EQ(call("tts_status", which)["ok"], (Json{{"id", "supertonic-3"},
                                                   {"installed", false},
                                                   {"downloading", false},
                                                   {"model_file", "supertonic-3"},
                                                   {"path", model.string()},
                                                   {"size_bytes", nullptr},
                                                   {"download_progress", nullptr},
                                                   {"partial_bytes", 199}}));
  EXPECT_EQ(call("tts_installed_models")["ok"], Json::array());

  write_file(model / "onnx" / "vocoder.onnx", std::string(1, 'v'));
  auto installed = call("tts_status", which)["ok"];
  EXPECT_EQ(installed["installed"], true);
  EXPECT_EQ(installed["size_bytes"], 200);
  EXPECT_EQ(installed["partial_bytes"], nullptr);
  EXPECT_EQ(call("tts_installed_models")["ok"], Json::array({"supertonic-3"}));
  auto models = call("tts_models")["ok"];
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["id"], "supertonic-3");
  EXPECT_EQ(models[0]["approx_bytes"], 417333248);

  EXPECT_EQ(call("tts_status", {{"modelId", "x"}})["error"], "unknown model: x");
  EXPECT_EQ(call("tts_cancel_download")["ok"], nullptr);
  EXPECT_EQ(call("tts_delete_model", which)["ok"], nullptr);
  EXPECT_FALSE(fs::exists(model));

  client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
  if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
    ::kill(proc.pid, SIGKILL);
    ::waitpid(proc.pid, nullptr, 0);
  }
}
