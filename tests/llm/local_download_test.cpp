// Local language-model files: download, status, cancel, delete and listings,
// against a loopback model hub.
#include <gtest/gtest.h>

#include <thread>

#include "llm/llm_fixture.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "support/model_hub.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace dl = korvale::local_llm::download;

namespace {

class LocalFiles : public LlmFixture {
 protected:
  void configure(fw::Builder& b) override {
    LlmFixture::configure(b);
    preset_services<downloader::Services>(b, [](downloader::Services& s) {
      s.timing.retry_step = 1ms;
      s.timing.offline_wait = 20ms;
    });
  }
  void SetUp() override {
    LlmFixture::SetUp();
    hub.put("/m.gguf", std::string(6000, 'g'));
    Json off = llm_entry("off", "off.gguf");
    off["enabled"] = false;
    Json off2 = llm_entry("off2", "off2.gguf");
    off2["enabled"] = false;
    seed_catalog(Json::array({llm_entry("m", "m.gguf", false, hub.url("/m.gguf"), 6000), off, off2,
                              llm_entry("n", "n.gguf")}));
  }
  void TearDown() override {
    LlmFixture::TearDown();
  }
  static dl::LocalLlmState& state(const fw::AppHandle& app) { return app.state<dl::LocalLlmState>()->get(); }
  std::vector<std::string> names(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& e : events(prefix)) out.push_back(e.name);
    return out;
  }
  ModelHub hub;
};

}  // namespace

TEST_F(LocalFiles, DownloadPutsTheFileInPlace) {
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(dl::local_llm_download_model(app, state(app), "m"));
    EXPECT_EQ(slurp(models() / "m.gguf"), std::string(6000, 'g'));
    EXPECT_FALSE(std::filesystem::exists(models() / "m.gguf.partial"));
    auto n = names("local-llm://");
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(n.front(), "local-llm://download/progress");
    EXPECT_EQ(n[n.size() - 2], "local-llm://download/done");
    EXPECT_EQ(n.back(), "local-llm://changed");
    EXPECT_EQ(named("local-llm://changed")[0].payload, "m");

    // Installed: the next request answers at once, without events.
    clear_events();
    ASSERT_TRUE(dl::local_llm_download_model(app, state(app), "m"));
    EXPECT_TRUE(events("local-llm://").empty());
    auto status = dl::local_llm_status(app, state(app), "m");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(),
              Json({{"id", "m"}, {"installed", true}, {"downloading", false}, {"model_file", "m.gguf"},
                    {"path", (models() / "m.gguf").string()}, {"size_bytes", 6000}, {"download_progress", nullptr},
                    {"partial_bytes", nullptr}})
                  .dump());
  });
}

TEST_F(LocalFiles, OneDownloadAtATimeAndCancelKeepsThePartialFile) {
  hub.always("/m.gguf", [](HttpResponse& r) {
    r.trickle = 500;
    r.trickle_delay = 40ms;
  });
  run_on_worker([&](const fw::AppHandle& app) {
    Result<void> first;
    std::thread t([&] { first = dl::local_llm_download_model(app, state(app), "m"); });
    ASSERT_TRUE(eventually([&] {
      auto s = dl::local_llm_status(app, state(app), "m");
      return s && (*s)["downloading"] == true && !(*s)["download_progress"].is_null();
    }));
    auto during = *dl::local_llm_status(app, state(app), "m");
    EXPECT_EQ(during["download_progress"]["total"], 6000);
    EXPECT_TRUE(during["partial_bytes"].is_null());
    EXPECT_EQ(dl::local_llm_download_model(app, state(app), "n").error(), "dlerr:busy:already in progress");

    ASSERT_TRUE(dl::local_llm_cancel_download(state(app)));
    t.join();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("dlerr:canceled:")) << first.error();
    EXPECT_EQ(named("local-llm://download/canceled").size(), 1u);

    auto after = *dl::local_llm_status(app, state(app), "m");
    EXPECT_EQ(after["downloading"], false);
    EXPECT_EQ(after["installed"], false);
    EXPECT_TRUE(after["download_progress"].is_null());
    EXPECT_GT(after["partial_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(std::filesystem::exists(models() / "m.gguf.partial"));
  });
}

TEST_F(LocalFiles, DeleteUnloadsTheResidentModel) {
  std::filesystem::create_directories(models());
  std::ofstream(models() / "m.gguf") << "model";
  std::ofstream(models() / "m.gguf.partial") << "half";
  run_on_worker([&](const fw::AppHandle& app) {
    auto owner = std::make_shared<int>(1);
    std::shared_ptr<dl::LocalLlmState::Model> stand_in(owner, nullptr);
    ASSERT_TRUE(state(app).slot.load("m", {}, [&]() -> Result<std::shared_ptr<dl::LocalLlmState::Model>> {
      return stand_in;
    }));
    stand_in.reset();
    ASSERT_EQ(state(app).resident_model(), std::optional<std::string>("m"));

    ASSERT_TRUE(dl::local_llm_delete_model(app, state(app), "m"));
    EXPECT_FALSE(state(app).resident_model());
    EXPECT_EQ(owner.use_count(), 1);  // the slot let go of it
    EXPECT_FALSE(std::filesystem::exists(models() / "m.gguf"));
    EXPECT_FALSE(std::filesystem::exists(models() / "m.gguf.partial"));
    EXPECT_EQ(named("local-llm://changed").at(0).payload, "m");
  });
}

TEST_F(LocalFiles, UnknownIdsAndListings) {
  std::filesystem::create_directories(models());
  for (auto f : {"off.gguf", "n.gguf", "stray.gguf", "m.gguf.partial"}) std::ofstream(models() / f) << "x";
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(dl::local_llm_download_model(app, state(app), "x").error(), "unknown model: x");
    EXPECT_EQ(dl::local_llm_delete_model(app, state(app), "x").error(), "unknown model: x");
    EXPECT_EQ(dl::local_llm_status(app, state(app), "x").error(), "unknown model: x");

    auto ids = dl::local_llm_installed_models(app);
    ASSERT_TRUE(ids);
    std::sort(ids->begin(), ids->end());
    EXPECT_EQ(*ids, (std::vector<std::string>{"n", "off"}));
    auto models_list = dl::local_llm_models(app);
    ASSERT_TRUE(models_list);
    std::vector<std::string> listed;
    for (auto& e : *models_list) listed.push_back(e["id"]);
    EXPECT_EQ(listed, (std::vector<std::string>{"m", "n", "off"}));  // "off2" is disabled and absent

    auto status = *dl::local_llm_status(app, state(app), "m");
    EXPECT_EQ(status["partial_bytes"], 1);
  });
}
