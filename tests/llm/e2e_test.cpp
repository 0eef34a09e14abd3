// The provider and local-model commands through the real program's socket,
// as the front end sends them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "llm/llm_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

class LlmSocket : public ::testing::Test {
 protected:
  void TearDown() override {
    if (proc.pid > 0 && ::waitpid(proc.pid, nullptr, WNOHANG) == 0) {
      ::kill(proc.pid, SIGKILL);
      ::waitpid(proc.pid, nullptr, 0);
    }
    ::unsetenv("KORVALE_BACKEND_URL");
  }
  std::filesystem::path data() const { return home.root() / "data" / "app.korvale.desktop"; }
  void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  void start(const std::string& bin = korvale_bin()) {
    proc = spawn(bin);
    read_until(proc.err, "ready");
    auto c = connect_when_ready();
    ASSERT_TRUE(c);
    client.emplace(std::move(*c));
  }
  Json call(Json msg) {
    msg["id"] = ++next_id;
    if (!client->send(msg)) return Json{{"error", "send failed"}};
    for (int i = 0; i < 30; ++i) {
      auto m = client->next(std::chrono::seconds(1));
      if (!m || !m->is_object()) continue;
      if (m->contains("event")) {
        events.push_back(*m);
      } else if (m->value("id", Json()) == next_id) {
        return *m;
      } else {
        replies.push_back(*m);  // another request's answer, which may overtake this one's
      }
    }
    return Json{{"error", "no reply"}};
  }
  // The answer to a request sent earlier with `id`, also when it arrived while
  // a later call was waiting for its own.
  std::optional<Json> reply_to(int id, std::chrono::seconds within) {
    for (auto it = replies.begin(); it != replies.end(); ++it) {
      if (it->value("id", Json()) == id) {
        Json r = std::move(*it);
        replies.erase(it);
        return r;
      }
    }
    return client->next_matching("id", id, within);
  }
  Json invoke(std::string command, Json args = Json::object()) {
    return call({{"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e["event"]);
    return out;
  }

  TempHome home;
  Proc proc;
  std::optional<SocketClient> client;
  int next_id = 0;
  std::vector<Json> events;
  std::vector<Json> replies;
};

}  // namespace

TEST_F(LlmSocket, KeysTransformsAndListingsAsTheFrontEndSendsThem) {
  FakeProvider api;
  api.reply_json({{"choices", {{{"message", {{"role", "assistant"}, {"content", " Polished. "}}}}}}});
  write(data() / "settings.json",
        Json({{"mode", "local"}, {"llm", {{"provider", "ollama"}, {"base_url", api.url("/v1")}, {"model", "m"}}}})
            .dump());
  start();
  auto stored = invoke("llm_set_api_key", {{"provider", "openai"}, {"key", "  sk-e2e "}});
  EXPECT_TRUE(stored.contains("ok") && stored["ok"].is_null()) << stored;
  EXPECT_EQ(invoke("llm_has_api_key", {{"provider", "openai"}})["ok"], true);
  EXPECT_EQ(invoke("llm_set_api_key", {{"provider", "auth-refresh-token"}, {"key", "x"}})["error"],
            "reserved for the sign-in session: auth-refresh-token");
  EXPECT_EQ(invoke("llm_apply_transform", {{"text", "hi"}, {"preset", "polish"}})["ok"], "Polished.");
  EXPECT_EQ(api.requests().at(0).target, "/v1/chat/completions");
  EXPECT_EQ(invoke("llm_list_models", {{"provider", "openai"}, {"baseUrl", "http://192.0.2.1/v1"}})["error"],
            "refusing to send an API key over plain http: http://192.0.2.1/v1");
  EXPECT_EQ(api.requests().size(), 1u);
  api.reply_json({{"models", {{{"name", "llama3"}}}}});
  EXPECT_EQ(invoke("ollama_list_models", {{"baseUrl", api.url("/v1")}})["ok"], Json::array({"llama3"}));
  auto probe = invoke("llm_test_connection");
  EXPECT_EQ(probe["ok"]["ok"], false);
  EXPECT_TRUE(probe["ok"]["error"].get<std::string>().starts_with("[(provider doesn't need a key)] ")) << probe;
}

TEST_F(LlmSocket, LocalModelAnswersAndAnnouncesItsLoad) {
#ifndef KORVALE_ENGINE_FIXTURES
  GTEST_SKIP() << "engines not built";
#else
  write(data() / "model-catalog.json",
        Json::array({{{"id", "ok"}, {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", "OK"}, {"family", "F"},
                      {"file", "ok.gguf"}, {"url", "https://hub.example/ok.gguf"}, {"approx_bytes", 1}}})
            .dump());
  std::filesystem::create_directories(data() / "models");
  std::filesystem::copy_file(std::filesystem::path(KORVALE_ENGINE_FIXTURES) / "tiny-llama-ok.gguf",
                             data() / "models" / "ok.gguf");
  write(data() / "settings.json",
        Json({{"mode", "local"}, {"local_llm_model", "ok"}, {"llm", {{"provider", "local"}}}}).dump());
  start();
  call({{"subscribe", {"model://load-start", "model://load-done", "llm://cloud-fallback"}}});
  EXPECT_EQ(invoke("llm_translate", {{"text", "Hallo Welt"}, {"sourceLang", "de"}, {"targetLang", "en"}})["ok"], "OK");
  EXPECT_EQ(invoke("local_llm_status", {{"modelId", "ok"}})["ok"]["installed"], true);
  EXPECT_EQ(invoke("local_llm_installed_models")["ok"], Json::array({"ok"}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"model://load-start", "model://load-done"}));
  EXPECT_EQ(invoke("local_llm_delete_model", {{"modelId", "ok"}})["ok"], nullptr);
  EXPECT_EQ(invoke("local_llm_status", {{"modelId", "x"}})["error"], "unknown model: x");
#endif
}

// The language-model engine is loaded when a local model is first used: a
// program whose engine library is unfit answers that call with the reason and
// stays up.
TEST_F(LlmSocket, AnUnloadableEngineFailsTheCallAndNotTheProgram) {
#ifndef KORVALE_ENGINE_FIXTURES
  GTEST_SKIP() << "engines not built";
#else
  write(data() / "model-catalog.json",
        Json::array({{{"id", "ok"}, {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", "OK"}, {"family", "F"},
                      {"file", "ok.gguf"}, {"url", "https://hub.example/ok.gguf"}, {"approx_bytes", 1}}})
            .dump());
  std::filesystem::create_directories(data() / "models");
  std::filesystem::copy_file(std::filesystem::path(KORVALE_ENGINE_FIXTURES) / "tiny-llama-ok.gguf",
                             data() / "models" / "ok.gguf");
  write(data() / "settings.json",
        Json({{"mode", "local"}, {"local_llm_model", "ok"}, {"llm", {{"provider", "local"}}}}).dump());
  // A copy of the program with a corrupt engine library in its lib folder.
  const auto install = home.root() / "install";
  std::filesystem::create_directories(install / "bin");
  std::filesystem::copy_file(korvale_bin(), install / "bin" / "korvale");
  write(install / "lib" / "libkorvale_llama.so", "not a shared library");
  start((install / "bin" / "korvale").string());
  const Json reply = invoke("llm_translate", {{"text", "Hallo Welt"}, {"sourceLang", "de"}, {"targetLang", "en"}});
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  EXPECT_NE(reply["error"].get<std::string>().find("cannot load the llama.cpp engine: libkorvale_llama.so: "),
            std::string::npos)
      << reply.dump();
  EXPECT_EQ(invoke("local_llm_status", {{"modelId", "ok"}})["ok"]["installed"], true);
  EXPECT_EQ(::waitpid(proc.pid, nullptr, WNOHANG), 0);  // still running
#endif
}

// A backend that cannot be reached marks the program offline; once the probe
// interval has passed, a cloud transform still reaches the backend, and its
// answer ends the outage. A transform whose request the backend reads and
// then drops reaches it exactly once, although earlier calls left
// connections open.
TEST_F(LlmSocket, ABackendOutageEndsWithALaterCloudCallAndAMutationIsSentOnce) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::vector<std::int64_t> arrivals_ms;  // wall clock, as the flag's change time
  AccountBackend account;                 // its handler threads end before the above go
  account.on("cloud.llm", [&](const TrpcCall& c) {
    if (c.input.value("text", "") == "hello") {
      std::lock_guard lock(mu);
      arrivals_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    }
    if (!account.authorized(c)) return FakeBackend::unauthorized();
    // Read and closed unanswered: to the program, the backend is out of reach.
    if (c.input.value("text", "") == "drop" || c.input.value("text", "") == "unreachable")
      return HttpResponse{.drop = true};
    return FakeBackend::data({{"result", "Cloud: " + c.input.value("text", "")}});
  });
  auto sent = [&](std::string_view text) {
    std::size_t n = 0;
    for (auto& c : account.calls("cloud.llm")) n += c.input.value("text", "") == text;
    return n;
  };
  write(data() / "settings.json", Json({{"mode", "cloud"}, {"llm", {{"provider", "korvale-cloud"}}}}).dump());
  ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  start();
  ::unsetenv("KORVALE_BROWSER");
  auto begun = invoke("auth_begin_signin");
  ASSERT_TRUE(begun.contains("ok")) << begun;
  ASSERT_TRUE(invoke("auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
  call({{"subscribe", {"llm://cloud-fallback"}}});

  // A call the backend never answers marks the program offline.
  EXPECT_TRUE(invoke("llm_apply_transform", {{"text", "unreachable"}, {"preset", "polish"}}).contains("error"));
  EXPECT_EQ(sent("unreachable"), 1u);
  EXPECT_EQ(invoke("net_state_get")["ok"]["is_online"], false);
  const std::int64_t changed_at = invoke("net_state_get")["ok"]["last_changed_at_ms"];

  // Right away the transform stays home and falls back.
  events.clear();
  EXPECT_TRUE(invoke("llm_apply_transform", {{"text", "hello"}, {"preset", "polish"}}).contains("error"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], "known_offline");
  EXPECT_EQ(sent("hello"), 0u);

  // Past the interval one goes out, and the answer clears the outage.
  Json reply;
  for (int i = 0; i < 120 && sent("hello") == 0; ++i) {
    reply = invoke("llm_apply_transform", {{"text", "hello"}, {"preset", "polish"}});
    if (sent("hello") == 0) std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(sent("hello"), 1u);
  EXPECT_EQ(reply["ok"], "Cloud: hello") << reply;
  {
    std::lock_guard lock(mu);
    EXPECT_GE(arrivals_ms.at(0) - changed_at, net_state::kProbeAfter.count());
  }
  EXPECT_EQ(invoke("net_state_get")["ok"]["is_online"], true);

  // Dropped after it was read: one copy, and the fallback says why.
  events.clear();
  EXPECT_TRUE(invoke("llm_apply_transform", {{"text", "drop"}, {"preset", "polish"}}).contains("error"));
  EXPECT_EQ(sent("drop"), 1u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], "network_unavailable");
}
