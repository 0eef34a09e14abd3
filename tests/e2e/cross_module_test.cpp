// Every route from one module into a service of another, through the real
// program's socket as the front end drives it: a local Parakeet bundle behind
// the engine switch, a loopback fake of an OpenAI-compatible provider, the
// test microphone and the synthetic keyboard. Without the shell's wiring (or
// with a placeholder in a slot) a row answers an error or never reaches the
// provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "modules/library/prompts/tasks_generate.hpp"
#include "modules/capture/video/compile.hpp"
#include "speech/speech_bundles.hpp"
#include "support/loopback_http.hpp"
#include "support/socket_fixture.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPresetPrompt = "Tidy this dictation.";
constexpr const char* kRewritten = "Tidied: hello world.";
constexpr const char* kPolished = "Fix the header @frame-00-01.";
constexpr const char* kTodos = "1. Fix the header\n- Check the footer\n";
// What the tiny Parakeet bundle hears in any long enough buffer.
constexpr const char* kHeard = "Hello world.";

// An OpenAI-compatible provider: the answer depends on the system prompt.
class FakeChatProvider {
 public:
  FakeChatProvider()
      : server_([](const HttpRequest& r) {
          std::string system;
          try {
            system = Json::parse(r.body)["messages"][0]["content"].get<std::string>();
          } catch (...) {
          }
          const std::string answer = system == kPresetPrompt                          ? std::string("  ") + kRewritten + "\n"
                                     : system == video::compile::POLISH_SYSTEM_PROMPT ? std::string(kPolished)
                                     : system == prompts::task_generate::SYSTEM_PROMPT
                                         ? std::string(kTodos)
                                         : std::string("unexpected prompt");
          Json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}};
          return HttpResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
        }) {}
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }

 private:
  LoopbackHttpServer server_;
};

class CrossModuleRoutes : public ProgramSocketTest {
 protected:
  void SetUp() override {
    const fs::path data = home_.root() / "data" / "app.korvale.desktop";
    fs::create_directories(data / "models");
    make_parakeet_bundle(data / "models" / "pa-bundle");
    write(data / "model-catalog.json",
          Json::array({{{"id", "pa"}, {"category", "stt"}, {"runtime", "sherpa-onnx"}, {"label", "pa"},
                        {"family", "F"}, {"file", "pa-bundle"}, {"url", "https://hub.example/x"},
                        {"approx_bytes", 1000}}}));
    write(data / "settings.json",
          Json{{"onboarded", true},
               {"mode", "local"},
               {"whisper_model", "pa"},
               // The settings turn every keyed cloud provider into the Korvale
               // cloud on load; Ollama is the direct provider that stays.
               {"llm", {{"provider", "ollama"}, {"base_url", api_.url("/v1")}, {"model", "m"}}},
               {"transforms",
                {{"selected", "tidy"},
                 {"auto_apply", true},
                 {"presets", {{{"id", "tidy"}, {"label", "Tidy"}, {"sub", ""}, {"system_prompt", kPresetPrompt}}}}}}});
    fs::copy_file(videotest::clip("av.mp4"), home_.root() / "Demo.mp4");
    start();
  }
  static void write(const fs::path& p, const Json& doc) { std::ofstream(p, std::ios::trunc) << doc.dump(); }

  // The reply to one command; the events that arrive meanwhile are kept.
  Json invoke(const std::string& command, Json args = Json::object()) { return send(command_msg(0, command, std::move(args))); }
  Json input(const std::string& name, Json args = Json::object()) {
    return send(Json{{"platform", name}, {"args", std::move(args)}});
  }
  Json send(Json msg) {
    const int id = ++next_id_;
    msg["id"] = id;
    EXPECT_TRUE(client_->send(msg));
    for (;;) {
      auto m = client_->next(60s);
      if (!m) break;
      if (m->contains("event")) events_.push_back(*m);
      else if ((*m)["id"] == id) return *m;
    }
    ADD_FAILURE() << "no reply to " << msg.dump();
    return Json();
  }
  // The first kept or later event named `name` (kept events are consumed).
  std::optional<Json> event(const std::string& name) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if ((*it)["event"] == name) {
        Json e = *it;
        events_.erase(it);
        return e;
      }
    for (;;) {
      auto m = client_->next(60s);
      if (!m) return std::nullopt;
      if (m->contains("event") && (*m)["event"] == name) return *m;
      if (m->contains("event")) events_.push_back(*m);
    }
  }
  // The provider requests made since the last call.
  std::vector<HttpRequest> new_requests() {
    auto all = api_.requests();
    std::vector<HttpRequest> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  static std::pair<std::string, std::string> messages(const HttpRequest& r) {
    Json body = Json::parse(r.body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }

  FakeChatProvider api_;
  std::vector<Json> events_;
  std::size_t seen_ = 0;
  int next_id_ = 0;
};

}  // namespace

TEST_F(CrossModuleRoutes, EachRouteReachesTheRealServiceAndItsAnswerIsUsed) {
  ASSERT_TRUE(send(Json{{"subscribe", Json::array({"dictate://done", "dictate://error", "toast://error",
                                                     "video://transcribed", "dictate://record-start",
                                                     "dictate://cancelled", "dictate://hide"})}})
                  .contains("ok"));
  // Two seconds of noise at 16 kHz from the test microphone, for every capture.
  const auto noise_samples = noise(32000);
  auto mic = input("microphone", {{"devices", {{{"name", "Desk Mic"}, {"rate", 16000}, {"channels", 1},
                                               {"format", "F32"}, {"samples", noise_samples}}}},
                                  {"default", 0}});
  ASSERT_EQ(mic["ok"], nullptr) << mic.dump();

  std::string recording_id, video_id;
  struct Route {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Route> routes = {
      {"dictation: Parakeet through the engine switch, then the auto-applied transform",
       [&] {
         ASSERT_EQ(invoke("dictate_press")["ok"], nullptr);
         // A press held past the tap threshold is a dictation (a longer hold
         // under load changes nothing).
         std::this_thread::sleep_for(400ms);
         ASSERT_EQ(invoke("dictate_release")["ok"], nullptr);
         auto done = event("dictate://done");
         ASSERT_TRUE(done) << "no dictate://done";
         EXPECT_EQ((*done)["payload"]["text"], kRewritten) << done->dump();
         for (auto& e : events_) EXPECT_NE(e["event"], "toast://error") << e.dump();
         // One request with the preset's prompt and what Parakeet heard.
         auto reqs = new_requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(reqs[0].path(), "/v1/chat/completions");
         EXPECT_EQ(messages(reqs[0]), (std::pair<std::string, std::string>{kPresetPrompt, kHeard}));
         EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);  // Ollama takes no key
         // The typed text and the library entry hold the rewrite.
         std::string typed;
         const Json posted = input("synthetic-events")["ok"];
         for (auto& ev : posted)
           if (ev.contains("text") && ev["text"].is_string() && ev["down"] == true) typed += ev["text"].get<std::string>();
         EXPECT_EQ(typed, kRewritten) << posted.dump();
         auto list = invoke("recordings_list")["ok"];
         ASSERT_EQ(list.size(), 1u) << list.dump();
         EXPECT_EQ(list[0]["transcript"], kRewritten);
         EXPECT_EQ(list[0]["engine"], "parakeet");
         recording_id = list[0]["id"];
       }},
      {"settings_save: a new dictation key reaches the key tap",
       [&] {
         Json doc = invoke("settings_load")["ok"];
         ASSERT_TRUE(doc.is_object()) << doc.dump();
         // Neither of the default keys: only the saved setting can arm it.
         doc["hotkeys"]["dictate"] = "LeftControl";
         ASSERT_EQ(invoke("settings_save", {{"settings", doc}})["ok"], nullptr);
         constexpr int kLeftControl = 59, kLeftControlMask = 0x1;
         ASSERT_EQ(input("key", {{"type", "flags_changed"}, {"code", kLeftControl}, {"flags", kLeftControlMask}})["ok"],
                   1);  // taken by the one running tap
         std::this_thread::sleep_for(400ms);
         ASSERT_EQ(input("key", {{"type", "flags_changed"}, {"code", kLeftControl}, {"flags", 0}})["ok"], 1);
         auto done = event("dictate://done");
         ASSERT_TRUE(done) << "no dictate://done";
         EXPECT_EQ((*done)["payload"]["text"], kRewritten) << done->dump();
         EXPECT_EQ(new_requests().size(), 1u);
       }},
      {"dictate_apply_last_transform: the preset over the last transcript",
       [&] {
         auto r = invoke("dictate_apply_last_transform", {{"preset", "tidy"}});
         EXPECT_EQ(r["ok"], kRewritten) << r.dump();
         auto reqs = new_requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(messages(reqs[0]), (std::pair<std::string, std::string>{kPresetPrompt, kRewritten}));
         EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);  // Ollama takes no key
         auto board = input("pasteboard")["ok"]["items"];
         ASSERT_FALSE(board.empty());
         EXPECT_EQ(board[0]["text"], kRewritten) << board.dump();
       }},
      {"recordings_retranscribe: the shell's slot reaches the engine switch",
       [&] {
         ASSERT_FALSE(recording_id.empty());
         auto r = invoke("recordings_retranscribe", {{"id", recording_id}});
         EXPECT_EQ(r["ok"], kHeard) << r.dump();
         EXPECT_TRUE(new_requests().empty());
       }},
      {"video import: the sound track through the engine switch",
       [&] {
         auto s = invoke("video_import", {{"path", (home_.root() / "Demo.mp4").string()}});
         ASSERT_TRUE(s["ok"].is_object()) << s.dump();
         video_id = s["ok"]["id"];
         auto r = invoke("video_transcribe", {{"id", video_id}});
         ASSERT_TRUE(r["ok"].is_object()) << r.dump();
         EXPECT_EQ(r["ok"]["text"], kHeard) << r.dump();
         EXPECT_TRUE(event("video://transcribed"));
       }},
      {"video_compile_prompt with polish: one request with the built-in prompt",
       [&] {
         ASSERT_FALSE(video_id.empty());
         auto r = invoke("video_compile_prompt", {{"id", video_id}, {"polish", true}});
         ASSERT_TRUE(r["ok"].is_object()) << r.dump();
         EXPECT_EQ(r["ok"]["markdown"], kPolished);
         EXPECT_EQ(r["ok"]["polished"], true);
         auto reqs = new_requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(messages(reqs[0]).first, video::compile::POLISH_SYSTEM_PROMPT);
         EXPECT_NE(messages(reqs[0]).second.find("Hello"), std::string::npos) << messages(reqs[0]).second;
         EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);  // Ollama takes no key
       }},
      {"tasks_generate: the prompt's body to the provider, its lines as to-dos",
       [&] {
         auto created = invoke("prompts_create");
         ASSERT_TRUE(created["ok"].is_object()) << created.dump();
         const std::string id = created["ok"]["id"];
         ASSERT_EQ(invoke("prompt_save", {{"promptId", id}, {"text", "the header is broken"}})["ok"], nullptr);
         auto r = invoke("tasks_generate", {{"promptId", id}});
         ASSERT_TRUE(r["ok"].is_object()) << r.dump();
         ASSERT_EQ(r["ok"]["tasks"].size(), 2u) << r.dump();
         EXPECT_EQ(r["ok"]["tasks"][0]["text"], "Fix the header");
         EXPECT_EQ(r["ok"]["tasks"][1]["text"], "Check the footer");
         auto reqs = new_requests();
         ASSERT_EQ(reqs.size(), 1u);
         EXPECT_EQ(messages(reqs[0]).first, prompts::task_generate::SYSTEM_PROMPT);
         EXPECT_NE(messages(reqs[0]).second.find("the header is broken"), std::string::npos);
       }},
      {"dictation_overlay_hide: the overlay cancels the running dictation through the shell's hook",
       [&] {
         const auto kept = invoke("recordings_list")["ok"].size();
         events_.clear();
         ASSERT_EQ(invoke("dictate_press")["ok"], nullptr);
         ASSERT_TRUE(event("dictate://record-start")) << "no dictate://record-start";
         ASSERT_EQ(invoke("dictation_overlay_hide")["ok"], nullptr);
         // The cancel lands before the overlay is hidden, and nothing is transcribed.
         std::vector<std::string> names;
         for (auto& e : events_) names.push_back(e["event"]);
         while (std::find(names.begin(), names.end(), "dictate://hide") == names.end()) {
           auto m = client_->next(60s);
           ASSERT_TRUE(m) << "no dictate://hide";
           if (m->contains("event")) names.push_back((*m)["event"]);
         }
         EXPECT_EQ(names, (std::vector<std::string>{"dictate://cancelled", "dictate://hide"}));
         events_.clear();
         EXPECT_EQ(invoke("recordings_list")["ok"].size(), kept);
         EXPECT_TRUE(new_requests().empty());
       }},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    route.run();
  }
  for (auto& e : events_) EXPECT_NE(e["event"], "dictate://error") << e.dump();
}
