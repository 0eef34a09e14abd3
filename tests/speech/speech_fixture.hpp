// An app with the catalogue and the three speech states, a models folder in
// a temporary home, a seeded catalogue and settings, and short download
// timings.
#pragma once

#include <fstream>
#include <sstream>

#include "modules/models/downloader/downloader.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/speech/whisper/types.hpp"
#include "support/app_fixture.hpp"

namespace korvale::testsupport {

class SpeechFixture : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<model_catalog::ModelCatalogState>();
    b.manage<whisper::types::WhisperState>();
    b.manage<parakeet::state::ParakeetState>();
    b.manage<nemotron::state::NemotronState>();
    preset_services<downloader::Services>(b, [](downloader::Services& s) {
      s.timing.retry_step = std::chrono::milliseconds(1);
      s.timing.offline_wait = std::chrono::milliseconds(20);
    });
  }
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::create_directories(models());
  }
  void TearDown() override {
    AppFixture::TearDown();
  }

  std::filesystem::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  std::filesystem::path models() const { return data() / "models"; }

  // A speech entry as the catalogue holds it.
  static Json stt(std::string id, std::string runtime = "whisper-cpp", std::uint64_t bytes = 1000,
                  bool recommended = false, std::string url = "https://hub.example/x") {
    std::string file = runtime == "whisper-cpp" ? "ggml-" + id + ".bin" : id + "-bundle";
    return {{"id", id},       {"category", "stt"}, {"runtime", runtime}, {"label", id},
            {"family", "F"},  {"file", file},      {"url", url},         {"approx_bytes", bytes},
            {"recommended", recommended}};
  }
  void seed_catalog(const Json& entries) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "model-catalog.json", std::ios::trunc) << entries.dump();
  }
  void seed_settings(const Json& doc) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "settings.json", std::ios::trunc) << doc.dump();
  }
  void touch_file(const std::filesystem::path& p, std::size_t bytes = 1) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> event_names(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& e : events(prefix)) out.push_back(e.name);
    return out;
  }
};

}  // namespace korvale::testsupport
