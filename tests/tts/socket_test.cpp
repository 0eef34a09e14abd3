// The speech-model commands through the program's socket.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/eventually.hpp"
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

TEST(TtsSocket, SynthesizesToAWavFileWithOneLoad) {
  TempHome home;
  const fs::path data = home.root() / "data" / "app.korvale.desktop";
  copy_tts_fixture(data / "models" / "supertonic-3");

  Proc proc = spawn(korvale_bin());
  read_until(proc.err, "ready");
  auto client = connect_when_ready();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(Json{{"id", 1}, {"subscribe", Json::array({"model://load-start", "model://load-done"})}}));
  ASSERT_TRUE(client->next_matching("id", 1));
  // Reads up to the reply of `id`, counting the load notices on the way.
  int loads = 0;
  auto call = [&](int id, std::string command, Json args) {
    EXPECT_TRUE(client->send(Json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}}));
    for (int i = 0; i < 50; ++i) {
      auto m = client->next(std::chrono::seconds(10));
      if (!m) break;
      if (m->value("event", "") == "model://load-start") {
        ++loads;
        EXPECT_EQ((*m)["payload"], (Json{{"runtime", "tts"}, {"model", "supertonic-3"}}));
      }
      if (m->contains("id") && (*m)["id"] == id) return *m;
    }
    ADD_FAILURE() << "no reply to " << id;
    return Json();
  };

  for (int id : {2, 3}) {
    auto reply = call(id, "tts_synthesize_to_wav", {{"text", "Hi"}});
    ASSERT_EQ(reply["ok"], (data / "tts-debug.wav").string()) << reply.dump();
    const std::string wav = slurp_file(data / "tts-debug.wav");
    // "Hi" at the default speed 1.05: trunc(0.6 / 1.05 × 800) = 457 samples,
    // every one far above 1 (noise + 8), so written as 32767.
    ASSERT_EQ(wav.size(), 44u + 914);
    for (std::size_t i = 44; i < wav.size(); i += 2)
      ASSERT_EQ(static_cast<unsigned char>(wav[i]) | (static_cast<unsigned char>(wav[i + 1]) << 8), 32767) << i;
  }
  EXPECT_EQ(loads, 1);

  fs::remove(data / "models" / "supertonic-3" / "onnx" / "vocoder.onnx");
  EXPECT_EQ(call(4, "tts_synthesize_to_wav", {{"text", "Hi"}})["error"],
            "Speech model not installed \u2014 download it in Settings \u2192 Text-to-speech.");

  client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
  if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
    ::kill(proc.pid, SIGKILL);
    ::waitpid(proc.pid, nullptr, 0);
  }
}

namespace {

// The program with the fixture model installed, subscribed to `events`.
struct SpeakingProgram {
  TempHome home;
  Proc proc;
  std::optional<SocketClient> client;
  int id = 100;

  static Proc start(const TempHome& home) {
    copy_tts_fixture(home.root() / "data" / "app.korvale.desktop" / "models" / "supertonic-3");
    Proc p = spawn(korvale_bin());
    read_until(p.err, "ready");
    return p;
  }

  explicit SpeakingProgram(const std::vector<std::string>& events) : proc(start(home)), client(connect_when_ready()) {
    EXPECT_TRUE(client);
    if (client) {
      client->send(Json{{"id", 1}, {"subscribe", events}});
      client->next_matching("id", 1);
    }
  }
  ~SpeakingProgram() {
    if (client) client->send(Json{{"id", 99}, {"platform", "exit"}, {"args", Json::object()}});
    if (wait_exit(proc.pid, std::chrono::seconds(10)) < 0) {
      ::kill(proc.pid, SIGKILL);
      ::waitpid(proc.pid, nullptr, 0);
    }
  }
  // Sends a command or platform input; answers its reply, keeping the events
  // that came first in `seen`.
  Json send(const char* kind, const std::string& name, Json args, std::vector<Json>* seen = nullptr) {
    const int my = ++id;
    client->send(Json{{"id", my}, {kind, name}, {"args", std::move(args)}, {"window", "main"}});
    for (int i = 0; i < 2000; ++i) {
      auto m = client->next(std::chrono::seconds(20));
      if (!m) break;
      if (m->contains("event") && seen) seen->push_back(*m);
      if (m->contains("id") && (*m)["id"] == my) return *m;
    }
    ADD_FAILURE() << "no reply to " << name;
    return Json();
  }
};

}  // namespace

TEST(TtsSocket, SpeaksOnTheTestSpeaker) {
  SpeakingProgram p({});
  ASSERT_TRUE(p.client);
  auto installed = p.send("platform", "speaker",
                          Json::parse(R"({"device":{"name":"Test Speaker","rate":48000,"channels":2,"format":"F32"}})"));
  EXPECT_EQ(installed["ok"], (Json{{"frames", 0}, {"nonzero_frames", 0}, {"streams", 0}, {"open", 0}}));
  EXPECT_EQ(p.send("command", "tts_speak", {{"text", "Hi"}})["ok"], nullptr);
  // The sound has played once its stream has closed: 457 samples at 800 Hz
  // became 27,420 frames at 48 kHz, then silence.
  Json record;
  EXPECT_TRUE(eventually([&] {
    record = p.send("platform", "speaker", Json::object())["ok"];
    return record["streams"] == 1 && record["open"] == 0;
  })) << record;
  EXPECT_EQ(record["nonzero_frames"], 27420);
  EXPECT_EQ(record["streams"], 1);
  EXPECT_EQ(p.send("platform", "speaker", {{"device", {{"rate", 100}}}})["ok"]["frames"], 0);
  EXPECT_EQ(p.send("command", "tts_preview_voice", {{"voice", "../M1"}, {"speed", 1.0}})["error"],
            "invalid id: \"../M1\"");
}

TEST(TtsSocket, SpeaksTheSelection) {
  SpeakingProgram p({"tts://synthesizing", "tts://speaking", "tts://done", "tts://error"});
  ASSERT_TRUE(p.client);
  p.send("platform", "speaker", Json::parse(R"({"device":{"rate":48000,"channels":1}})"));
  auto names = [](const std::vector<Json>& seen) {
    std::vector<std::string> out;
    for (auto& e : seen) out.push_back(e["event"].get<std::string>() + (e["payload"].is_string() ? " " + e["payload"].get<std::string>() : ""));
    return out;
  };

  p.send("platform", "permissions", {{"accessibility", false}});
  std::vector<Json> seen;
  EXPECT_EQ(p.send("command", "tts_speak_selection", Json::object(), &seen)["ok"], nullptr);
  EXPECT_EQ(names(seen), (std::vector<std::string>{"tts://synthesizing", "tts://error accessibility"}));

  p.send("platform", "permissions", {{"accessibility", true}});
  EXPECT_EQ(p.send("platform", "selection", {{"text", "  Hello world \n"}})["ok"], nullptr);
  seen.clear();
  EXPECT_EQ(p.send("command", "tts_speak_selection", Json::object(), &seen)["ok"], nullptr);
  EXPECT_EQ(names(seen),
            (std::vector<std::string>{"tts://synthesizing", "tts://synthesizing", "tts://speaking", "tts://done"}));
  if (seen.size() == 4) {
    EXPECT_EQ(seen[2]["payload"], (Json{{"text", "Hello world"}, {"duration_ms", 1000}, {"badge", ""}}));
  }
  EXPECT_EQ(p.send("platform", "speaker", Json::object())["ok"]["nonzero_frames"], 48000);
  EXPECT_EQ(p.send("platform", "selection", {{"text", 5}})["error"], "selection: expected {\"text\": text or null}");
}

TEST(TtsSocket, ANewSessionWhileALongSelectionPreparesIsHeardAloneEveryTime) {
  SpeakingProgram p({"tts://synthesizing", "tts://speaking", "tts://done", "tts://error"});
  ASSERT_TRUE(p.client);
  const Json speaker = Json::parse(R"({"device":{"name":"Test Speaker","rate":48000,"channels":1,"format":"F32"}})");
  p.send("platform", "speaker", speaker);
  p.send("platform", "permissions", {{"accessibility", true}});
  // Many chunks: the long selection spends a while before its first audio.
  std::string long_text;
  for (int i = 0; long_text.size() < 21600; ++i) long_text += "This is sentence number " + std::to_string(i) + " of a long read. ";
  ASSERT_EQ(p.send("platform", "selection", {{"text", long_text}})["ok"], nullptr);
  // The engine loaded, and a speech kept.
  ASSERT_EQ(p.send("command", "tts_replay", {{"text", "Warm up."}})["ok"], nullptr);

  constexpr int kRounds = 20;
  // One 800 Hz sample is 60 frames at the speaker; the announced length is
  // whole milliseconds (48 frames each).
  constexpr long kSlack = 60 + 48;
  int clean = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds synthesize a new text; odd ones replay the kept one.
    const std::string text = "Go " + std::to_string(round / 2) + ".";
    p.send("platform", "speaker", speaker);  // the count starts again
    const int selection = ++p.id;
    p.client->send(Json{{"id", selection}, {"command", "tts_speak_selection"}, {"args", Json::object()}, {"window", "main"}});
    // The session's own "tts://synthesizing" (the second): it now prepares.
    int synthesizing = 0;
    while (synthesizing < 2) {
      auto m = p.client->next(std::chrono::seconds(20));
      ASSERT_TRUE(m) << "round " << round;
      if (m->value("event", "") == "tts://synthesizing") ++synthesizing;
      ASSERT_NE(m->value("event", ""), "tts://error") << m->dump();
    }
    const int replay = ++p.id;
    p.client->send(Json{{"id", replay}, {"command", "tts_replay"}, {"args", {{"text", text}}}, {"window", "main"}});
    // Both requests end: the replay once its audio has played, the
    // superseded selection on its own (either reply may come first).
    std::vector<Json> seen;
    std::set<int> replied;
    while (replied.size() < 2) {
      auto m = p.client->next(std::chrono::seconds(20));
      ASSERT_TRUE(m) << "round " << round;
      if (m->contains("event")) seen.push_back(*m);
      const int id = m->value("id", -1);
      if (id == replay || id == selection) {
        EXPECT_EQ((*m)["ok"], nullptr) << m->dump();
        replied.insert(id);
      }
    }
    std::optional<Json> speaking;
    bool long_text_spoke = false;
    for (const auto& e : seen) {
      ASSERT_NE(e["event"], "tts://error") << e.dump();
      if (e["event"] != "tts://speaking") continue;
      if (e["payload"]["text"] == text) {
        EXPECT_FALSE(speaking) << "round " << round << ": spoken twice";
        speaking = e["payload"];
      } else {
        // The long text began to speak before the new request took over
        // (on a busy machine the request may reach the program late).
        long_text_spoke = true;
        EXPECT_FALSE(speaking) << "round " << round << ": the long text spoke after the new one";
      }
    }
    ASSERT_TRUE(speaking) << "round " << round;
    const long expected = static_cast<long>((*speaking)["duration_ms"].get<uint64_t>()) * 48;
    const long heard = static_cast<long>(p.send("platform", "speaker", Json::object())["ok"]["nonzero_frames"].get<uint64_t>());
    EXPECT_GE(heard, expected - kSlack) << "round " << round << ": the new text was not heard whole";
    if (!long_text_spoke) {
      // The long text never spoke: nothing but the new text was heard.
      EXPECT_LE(heard, expected + kSlack) << "round " << round << ": the old text was heard";
      ++clean;
    } else {
      // The long text played until the new session took over, and not after:
      // had both been heard together, the long text (minutes of speech) would
      // have played through the whole of the new one as well.
      EXPECT_LT(heard - expected, expected - kSlack) << "round " << round << ": both texts were heard together";
    }
  }
  std::printf("%d of %d rounds heard the new text alone from the start\n", clean, kRounds);
}
