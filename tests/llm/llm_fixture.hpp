// An app for the language-model tests: the session and catalogue states, the
// local-model state, a temporary home with helpers to seed settings, the
// catalogue and model files, and a loopback fake of a provider API.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/account/auth/session.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "support/app_fixture.hpp"
#include "support/loopback_http.hpp"

namespace korvale::testsupport {

// A provider API on the loopback address: answers every request with the
// current reply and records what arrived.
class FakeProvider {
 public:
  FakeProvider() : server_([this](const HttpRequest&) {
                     std::lock_guard lock(mu_);
                     return reply_;
                   }) {}
  void reply(HttpResponse r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  void reply_json(const Json& body, int status = 200) {
    reply(HttpResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()});
  }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  std::string url(const std::string& path = "") const { return server_.base_url() + path; }

 private:
  std::mutex mu_;
  HttpResponse reply_;
  LoopbackHttpServer server_;
};

class LlmFixture : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<auth::SessionState>();
    b.manage<model_catalog::ModelCatalogState>();
    b.manage<local_llm::download::LocalLlmState>();
  }
  void SetUp() override {
    AppFixture::SetUp();
    net_state::reset_for_tests();
  }
  void TearDown() override {
    net_state::reset_for_tests();
    AppFixture::TearDown();
  }

  std::filesystem::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  std::filesystem::path models() const { return data() / "models"; }

  void seed_settings(const Json& doc) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "settings.json", std::ios::trunc) << doc.dump();
  }
  // Settings with this provider ("local", "korvale-cloud", "ollama", …).
  void seed_provider(const std::string& provider, const std::string& base_url = "", const std::string& mode = "local",
                     const std::string& model = "m") {
    seed_settings({{"mode", mode}, {"llm", {{"provider", provider}, {"base_url", base_url}, {"model", model}}}});
  }
  void seed_catalog(const Json& entries) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "model-catalog.json", std::ios::trunc) << entries.dump();
  }
  static Json llm_entry(const std::string& id, const std::string& file, bool reasoning = false,
                        const std::string& url = "https://hub.example/m.gguf", std::uint64_t bytes = 1000) {
    return {{"id", id},     {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", id},
            {"family", "F"}, {"file", file},      {"url", url},             {"approx_bytes", bytes},
            {"reasoning", reasoning}};
  }
  // Copies a generated engine fixture into the models folder as `file`.
  void install_model(const std::string& fixture, const std::string& file) {
#ifdef KORVALE_ENGINE_FIXTURES
    std::filesystem::create_directories(models());
    std::filesystem::copy_file(std::filesystem::path(KORVALE_ENGINE_FIXTURES) / fixture, models() / file,
                               std::filesystem::copy_options::overwrite_existing);
#else
    (void)fixture, (void)file;
#endif
  }
  static bool have_fixtures() {
#ifdef KORVALE_ENGINE_FIXTURES
    return true;
#else
    return false;
#endif
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<Json> fallbacks() {
    std::vector<Json> out;
    for (auto& e : named("llm://cloud-fallback")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace korvale::testsupport
