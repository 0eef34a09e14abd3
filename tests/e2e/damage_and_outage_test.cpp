// Damaged model files, misbehaving model hubs and a hub outage, through the
// real program's socket as the front end drives it: a damaged Whisper model
// is an error answer and never takes the program down, a download ends as its
// answer says, and a dead hub does not keep cloud dictation away from a
// healthy backend.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/fake_backend.hpp"
#include "support/model_hub.hpp"
#include "support/socket_fixture.hpp"
#include "support/irregular_file_kinds.hpp"
#include "support/whisper_corpus.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class DamageAndOutage : public ProgramSocketTest {
 protected:
  void SetUp() override {}  // each test prepares its files, then starts
  fs::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  fs::path models() const { return data() / "models"; }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The reply to one command; events that arrive meanwhile are kept.
  Json invoke(const std::string& command, Json args = Json::object(), std::chrono::seconds limit = 60s) {
    return send(command_msg(0, command, std::move(args)), limit);
  }
  Json input(const std::string& name, Json args = Json::object()) {
    return send(Json{{"platform", name}, {"args", std::move(args)}});
  }
  Json send(Json msg, std::chrono::seconds limit = 60s) {
    const int id = ++next_id_;
    msg["id"] = id;
    EXPECT_TRUE(client_->send(msg));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = client_->next(1s);
      if (!m || !m->is_object()) continue;
      if (m->contains("event")) events_.push_back(*m);
      else if ((*m)["id"] == id) return *m;
      else replies_.push_back(*m);  // a command sent earlier, answered meanwhile
    }
    ADD_FAILURE() << "no reply to " << msg.dump();
    return Json();
  }
  // The reply to a command sent earlier with `id`, kept or still to come.
  std::optional<Json> reply_to(int id, std::chrono::seconds within) {
    for (auto it = replies_.begin(); it != replies_.end(); ++it)
      if ((*it)["id"] == id) return *it;
    return client_->next_matching("id", id, within);
  }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }
  // `samples` of a tone at 16 kHz from the test microphone, captured once.
  void capture(std::size_t samples) {
    std::vector<float> tone(samples);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
    auto mic = input("microphone", {{"devices", {{{"name", "Desk Mic"}, {"rate", 16000}, {"channels", 1},
                                                 {"format", "F32"}, {"samples", tone}}}},
                                    {"default", 0}});
    ASSERT_TRUE(mic.contains("ok") && mic["ok"].is_null()) << mic.dump();
    // The test device delivers its frames on its own thread once started: a
    // stop that came first holds nothing, and the capture is taken again.
    for (int i = 0; i < 50; ++i) {
      auto started = invoke("start_recording");
      ASSERT_TRUE(started.contains("ok")) << started.dump();
      auto stopped = invoke("stop_recording");
      ASSERT_TRUE(stopped["ok"].is_object()) << stopped.dump();
      if (stopped["ok"]["sample_count"] == samples) return;
    }
    FAIL() << "the test microphone delivered nothing";
  }
  void sign_in() {
    auto begun = invoke("auth_begin_signin");
    ASSERT_TRUE(begun.contains("ok")) << begun;
    ASSERT_TRUE(invoke("auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
  }

  std::vector<Json> events_;
  std::vector<Json> replies_;
  int next_id_ = 0;
};

}  // namespace

// Every damaged file answers an error, nothing is left resident, and the good
// model put in its place then works, without an unload in between.
TEST_F(DamageAndOutage, DamagedWhisperModelsAnswerErrorsAndAGoodOneThenWorks) {
  const std::string good = slurp(fs::path(KORVALE_ENGINE_FIXTURES) / "tiny-whisper.bin");
  ASSERT_FALSE(good.empty());
  fs::create_directories(models());
  write(data() / "settings.json", Json{{"onboarded", true}, {"mode", "local"}, {"whisper_model", "medium"}}.dump());
  // No model at start: nothing to preload. A local capture needs an
  // installed model, and a file of that name is one, however damaged.
  ::setenv("KORVALE_STT_PRELOAD_PAUSE_MS", "0", 1);
  start();
  ::unsetenv("KORVALE_STT_PRELOAD_PAUSE_MS");
  ASSERT_TRUE(send(Json{{"subscribe", Json::array({"model://load-start", "model://load-done"})}}).contains("ok"));
  const fs::path file = models() / "ggml-medium.bin";
  write(file, "");
  // Under 100 ms: whisper.cpp answers without decoding, so the good model's
  // turn stays short on a busy machine (test_engines decodes after its corpus).
  capture(800);

  // The whole corpus runs on the engine (test_engines); here every damage
  // kind, and the short cuts that used to end the program.
  std::vector<whisper_corpus::Case> chosen;
  for (auto& c : whisper_corpus::damaged(good)) {
    static const std::set<std::string> kCuts = {"cut at 0",  "cut at 4",  "cut at 12", "cut at 16",  "cut at 20",
                                                "cut at 32", "cut at 48", "cut at 52", "cut at 64",  "cut at 100",
                                                "cut at 256", "cut at 400"};
    if (!c.what.starts_with("cut at ") || kCuts.contains(c.what)) chosen.push_back(std::move(c));
  }
  ASSERT_GT(chosen.size(), 100u);
  const std::string prefix = "whisper load: invalid model file " + file.string() + ": ";
  for (const auto& c : chosen) {
    SCOPED_TRACE(c.what);
    write(file, c.bytes);
    auto r = invoke("transcribe_last");
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_TRUE(r["error"].get<std::string>().starts_with(prefix)) << r.dump();
  }
  EXPECT_TRUE(events("model://load-done").empty());
  // One per dictation (and the start-up preload's, should it have found the file).
  EXPECT_GE(events("model://load-start").size(), chosen.size());
  EXPECT_EQ(invoke("models_memory_state")["ok"]["stt_model"], nullptr);

  // The good model in its place: loaded and used by the next dictation.
  write(file, good);
  auto r = invoke("transcribe_last");
  ASSERT_TRUE(r.contains("ok") && r["ok"].is_string()) << r.dump();
  ASSERT_EQ(events("model://load-done").size(), 1u);
  EXPECT_EQ(events("model://load-done")[0], (Json{{"runtime", "whisper"}, {"model", "medium"}}));
  EXPECT_EQ(invoke("models_memory_state")["ok"]["stt_model"], "medium");
  EXPECT_EQ(::waitpid(proc_.pid, nullptr, WNOHANG), 0);  // still running
}

// A redirect loop is the server's answer: the download ends at once with the
// http kind and deletes its partial file, and the online flag stays as it
// was. A size near 2^64 is refused for the disk, not wrapped into a start.
TEST_F(DamageAndOutage, ARedirectLoopEndsAsHttpAndAHugeSizeIsRefused) {
  FakeBackend backend;  // healthy: whatever the program asks it at start, it answers
  ModelHub hub;
  hub.put("/loop.gguf", "never served");
  hub.always("/loop.gguf", [&](HttpResponse& r) {
    r.status = 302;
    r.headers = {{"Location", hub.url("/loop.gguf")}};
    r.body.clear();
  });
  hub.put("/huge.gguf", "tiny");
  auto entry = [&](const std::string& id, std::uint64_t bytes) {
    return Json{{"id", id},          {"category", "llm"},           {"runtime", "llama-cpp"},
                {"label", id},       {"family", "F"},               {"file", id + ".gguf"},
                {"url", hub.url("/" + id + ".gguf")}, {"approx_bytes", bytes}, {"reasoning", false}};
  };
  write(data() / "model-catalog.json",
        Json::array({entry("loop", 1000), entry("huge", 16769767339735956015ull)}).dump());
  write(models() / "loop.gguf.partial", "an earlier part");
  start();
  ASSERT_TRUE(send(Json{{"subscribe", Json::array({"local-llm://download/retrying", "local-llm://download/offline",
                                                    "local-llm://changed", "net://changed"})}})
                  .contains("ok"));
  const Json before = invoke("net_state_get")["ok"];

  auto loop = invoke("local_llm_download_model", {{"modelId", "loop"}});
  EXPECT_EQ(loop["error"], "dlerr:http:http 302 Found") << loop.dump();
  EXPECT_EQ(hub.requests("/loop.gguf").size(), 11u);  // one attempt, no retry
  EXPECT_FALSE(fs::exists(models() / "loop.gguf.partial"));
  EXPECT_FALSE(fs::exists(models() / "loop.gguf"));

  auto huge = invoke("local_llm_download_model", {{"modelId", "huge"}});
  ASSERT_TRUE(huge.contains("error")) << huge.dump();
  EXPECT_TRUE(huge["error"].get<std::string>().starts_with("dlerr:disk:need 18446744073709551615 bytes, "))
      << huge.dump();
  EXPECT_TRUE(hub.requests("/huge.gguf").empty());
  EXPECT_FALSE(fs::exists(models() / "huge.gguf.partial"));

  EXPECT_EQ(invoke("net_state_get")["ok"], before);
  EXPECT_EQ(before["is_online"], true);
  EXPECT_EQ(events("local-llm://changed"), (std::vector<Json>{"loop", "huge"}));
  EXPECT_TRUE(events("local-llm://download/retrying").empty());
  EXPECT_TRUE(events("local-llm://download/offline").empty());
  EXPECT_TRUE(events("net://changed").empty());
}

// Whatever stands at a download's partial file (a FIFO, a link to one or to
// a device, a folder) never blocks it: the program replaces it and the
// download goes through, each time at once.
TEST_F(DamageAndOutage, ADownloadReplacesAPartialFileThatIsNoRegularFile) {
  FakeBackend backend;
  ModelHub hub;
  const std::string bytes(5000, 'm');
  hub.put("/ok.gguf", bytes);
  write(data() / "model-catalog.json",
        Json::array({Json{{"id", "ok"}, {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", "ok"},
                          {"family", "F"}, {"file", "ok.gguf"}, {"url", hub.url("/ok.gguf")},
                          {"approx_bytes", bytes.size()}, {"reasoning", false}}})
            .dump());
  start();
  const fs::path partial = models() / "ok.gguf.partial";
  fs::create_directories(models());
  for (const auto kind : irregular_kinds()) {
    SCOPED_TRACE(irregular_name(kind));
    ASSERT_TRUE(put_irregular(partial, kind));
    auto r = invoke("local_llm_download_model", {{"modelId", "ok"}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(models() / "ok.gguf")));
    EXPECT_EQ(fs::file_size(models() / "ok.gguf"), bytes.size());
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    remove_irregular(partial);
    fs::remove(models() / "ok.gguf");
  }
  EXPECT_EQ(::waitpid(proc_.pid, nullptr, WNOHANG), 0);  // still running
}

// The model hub dies while a local model downloads; the backend is healthy.
// Through the retries and the offline phase every cloud dictation reaches
// the backend: the hub's outage is not the backend's.
TEST_F(DamageAndOutage, ADeadHubKeepsNoCloudDictationFromAHealthyBackend) {
  AccountBackend backend;
  backend.on("cloud.transcribe", [&](const TrpcCall& c) {
    if (!backend.authorized(c)) return FakeBackend::unauthorized();
    return FakeBackend::data({{"result", {{"text", "Heard in the cloud."}, {"words", Json::array()}}}});
  });
  ModelHub hub;
  hub.put("/m.gguf", std::string(4096, 'g'));
  hub.always("/m.gguf", [](HttpResponse& r) { r.drop = true; });  // dead: every request closed unanswered
  write(data() / "model-catalog.json",
        Json::array({{{"id", "m"}, {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", "m"}, {"family", "F"},
                      {"file", "m.gguf"}, {"url", hub.url("/m.gguf")}, {"approx_bytes", 4096}, {"reasoning", false}}})
            .dump());
  write(data() / "settings.json", Json{{"onboarded", true}, {"mode", "cloud"}}.dump());
  ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  start();
  ::unsetenv("KORVALE_BROWSER");
  sign_in();
  ASSERT_TRUE(send(Json{{"subscribe", Json::array({"local-llm://download/offline", "local-llm://download/retrying",
                                                    "recorder://cloud-fallback", "net://changed"})}})
                  .contains("ok"));
  capture(16000);

  const int download = 5000;
  ASSERT_TRUE(client_->send(command_msg(download, "local_llm_download_model", {{"modelId", "m"}})));
  // Dictations all through the retries, then through three attempts of the
  // offline phase (an attempt every 3 s once the four retries are used up).
  std::size_t dictations = 0;
  std::size_t offline_from = 0;  // hub requests when the offline phase began
  const auto deadline = std::chrono::steady_clock::now() + 50s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = invoke("transcribe_last");
    ++dictations;
    ASSERT_EQ(r["ok"], "Heard in the cloud.") << r.dump();
    ASSERT_EQ(backend.calls("cloud.transcribe").size(), dictations);
    if (offline_from == 0 && !events("local-llm://download/offline").empty())
      offline_from = hub.requests("/m.gguf").size();
    if (offline_from > 0 && hub.requests("/m.gguf").size() >= offline_from + 3) break;
    std::this_thread::sleep_for(200ms);  // pacing: a few dictations per attempt
  }
  ASSERT_GT(offline_from, 0u) << "the download never went offline";
  EXPECT_GE(hub.requests("/m.gguf").size(), offline_from + 3);
  EXPECT_EQ(events("local-llm://download/retrying").size(), 4u);
  EXPECT_EQ(events("local-llm://download/offline").size(), 1u);
  EXPECT_TRUE(events("recorder://cloud-fallback").empty());
  EXPECT_TRUE(events("net://changed").empty());
  EXPECT_EQ(invoke("net_state_get")["ok"]["is_online"], true);

  ASSERT_TRUE(invoke("local_llm_cancel_download").contains("ok"));
  auto canceled = reply_to(download, 10s);
  ASSERT_TRUE(canceled);
  EXPECT_EQ((*canceled)["error"], "dlerr:canceled:canceled");
}
