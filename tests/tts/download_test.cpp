// The speech-model catalogue, status, download and delete against a loopback
// model hub serving the fixture model's 17 files.
#include <gtest/gtest.h>

#include <thread>

#include "modules/models/downloader/downloader.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "modules/tts/catalog.hpp"
#include "modules/tts/download.hpp"
#include "support/app_fixture.hpp"
#include "support/model_hub.hpp"
#include "tts/tts_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace cat = tts::catalog;
namespace dl = tts::download;
namespace fs = std::filesystem;

namespace {

const std::string kBase = "/Supertone/supertonic-3/resolve/main/";

class TtsModels : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<model_catalog::ModelCatalogState>();
    b.manage<tts::types::TtsState>();
    preset_services<downloader::Services>(b, [](downloader::Services& s) {
      s.timing.retry_step = 1ms;
      s.timing.offline_wait = 20ms;
      s.timing.progress_every = 1ms;
    });
  }
  void SetUp() override {
    AppFixture::SetUp();
    net_state::reset_for_tests();
    for (auto f : cat::kModelFiles) hub.put(kBase + std::string(f), slurp_file(tts_fixture_dir() / f));
  }
  void TearDown() override {
    net_state::reset_for_tests();
    AppFixture::TearDown();
  }

  fs::path data() const { return home_.root() / "data" / "app.korvale.desktop"; }
  fs::path model() const { return data() / "models" / "supertonic-3"; }
  static tts::types::TtsState& state(const fw::AppHandle& app) { return app.state<tts::types::TtsState>()->get(); }

  void seed_catalog(const Json& entries) { write_file(data() / "model-catalog.json", entries.dump()); }
  static Json tts_row(std::string id, std::string file, bool enabled = true, int sort_order = 0) {
    return {{"id", id},     {"category", "tts"},   {"runtime", "supertonic-onnx"}, {"label", id},
            {"family", "S"}, {"file", file},       {"url", "https://hub.example/elsewhere"},
            {"approx_bytes", 5}, {"enabled", enabled}, {"sort_order", sort_order}};
  }
  static Json stt_row() {
    return {{"id", "tiny"}, {"category", "stt"}, {"runtime", "whisper-cpp"}, {"label", "Tiny"}, {"family", "W"},
            {"file", "ggml-tiny.bin"}, {"url", "https://hub.example/t"}, {"approx_bytes", 5}};
  }

  // The first `n` files of the model, copied from the fixture.
  void install_first(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string f(cat::kModelFiles[i]);
      write_file(model() / f, slurp_file(tts_fixture_dir() / f));
    }
  }
  static std::uint64_t fixture_bytes(std::size_t n) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += fs::file_size(tts_fixture_dir() / cat::kModelFiles[i]);
    return total;
  }
  std::vector<std::uint64_t> progress_received() {
    std::vector<std::uint64_t> out;
    for (auto& e : named("tts://download/progress")) {
      EXPECT_EQ(e.payload["model"], "supertonic-3");
      EXPECT_EQ(e.payload["total"], 417333248);
      out.push_back(e.payload["received"].get<std::uint64_t>());
    }
    return out;
  }
  std::vector<std::string> requested_paths() {
    std::vector<std::string> out;
    for (auto f : cat::kModelFiles)
      for (std::size_t i = 0; i < hub.requests(kBase + std::string(f)).size(); ++i) out.push_back(std::string(f));
    return out;
  }
  std::vector<std::string> outcome_events() {
    std::vector<std::string> out;
    for (auto& e : events("tts://"))
      if (e.name != "tts://download/progress") out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  ModelHub hub;
};

}  // namespace

TEST_F(TtsModels, DownloadsEveryFileInOrder) {
  Result<void> reply;
  run_on_worker([&](const fw::AppHandle& app) {
    reply = dl::tts_download_model(app, state(app), "supertonic-3");
    EXPECT_TRUE(state(app).downloading.empty());
  });
  ASSERT_TRUE(reply) << reply.error();
  for (auto f : cat::kModelFiles) {
    EXPECT_EQ(slurp_file(model() / f), slurp_file(tts_fixture_dir() / f)) << f;
    EXPECT_FALSE(fs::exists(cat::part_path(model() / f))) << f;
  }
  auto progress = progress_received();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), fixture_bytes(17));
  // Every file starts where the ones before it ended: fetched in order, one request each.
  for (std::size_t i = 0; i < 17; ++i)
    EXPECT_NE(std::find(progress.begin(), progress.end(), fixture_bytes(i)), progress.end()) << i;
  for (auto f : cat::kModelFiles) {
    auto r = hub.requests(kBase + std::string(f));
    ASSERT_EQ(r.size(), 1u) << f;
    EXPECT_FALSE(r[0].header("range")) << f;
  }
  EXPECT_EQ(outcome_events(),
            (std::vector<std::string>{"tts://download/done \"supertonic-3\"", "tts://changed \"supertonic-3\""}));

  // Installed now: a second download answers at once, with no request and no event.
  clear_events();
  run_on_worker([&](const fw::AppHandle& app) { reply = dl::tts_download_model(app, state(app), "supertonic-3"); });
  EXPECT_TRUE(reply);
  EXPECT_TRUE(events("tts://").empty());
  EXPECT_EQ(requested_paths().size(), 17u);
}

TEST_F(TtsModels, SkipsFilesPresentByNameAndFetchesTheRest) {
  install_first(16);
  Result<void> reply;
  run_on_worker([&](const fw::AppHandle& app) { reply = dl::tts_download_model(app, state(app), "supertonic-3"); });
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"onnx/vocoder.onnx"});
  auto progress = progress_received();
  ASSERT_GT(progress.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(progress[i], fixture_bytes(i + 1)) << i;
  EXPECT_EQ(progress.back(), fixture_bytes(17));
  EXPECT_EQ(slurp_file(model() / "onnx/vocoder.onnx"), slurp_file(tts_fixture_dir() / "onnx/vocoder.onnx"));
}

TEST_F(TtsModels, CancelKeepsThePartForAResumeAndBlocksASecondDownload) {
  install_first(16);
  const std::uint64_t before = fixture_bytes(16);
  hub.next(kBase + "onnx/vocoder.onnx", [](HttpResponse& r) {
    r.trickle = 10;
    r.trickle_delay = 15ms;
  });
  Result<void> reply, busy, busy_other;
  Result<dl::TtsStatus> during;
  run_on_worker([&](const fw::AppHandle& app) {
    std::thread helper([&] {
      // Wait until part of the vocoder is on disk.
      ASSERT_TRUE(eventually([&] {
        auto p = progress_received();
        return !p.empty() && p.back() >= before + 40;
      }));
      busy = dl::tts_download_model(app, state(app), "supertonic-3");
      during = dl::tts_status(app, state(app), "supertonic-3");
      EXPECT_TRUE(dl::tts_cancel_download(state(app)));
    });
    reply = dl::tts_download_model(app, state(app), "supertonic-3");
    helper.join();
  });
  EXPECT_EQ(reply, Result<void>(fail("dlerr:canceled:canceled")));
  EXPECT_EQ(busy, Result<void>(fail("dlerr:busy:already in progress")));
  ASSERT_TRUE(during) << during.error();
  EXPECT_TRUE(during->downloading);
  EXPECT_FALSE(during->installed);
  ASSERT_TRUE(during->download_progress);
  EXPECT_GE(during->download_progress->received, before + 40);
  EXPECT_EQ(during->download_progress->total, 417333248u);
  EXPECT_EQ(during->partial_bytes, std::nullopt);
  EXPECT_EQ(outcome_events(), (std::vector<std::string>{"tts://download/canceled \"supertonic-3\"",
                                                        "tts://changed \"supertonic-3\""}));

  const fs::path part = model() / "onnx" / "vocoder.part";
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, fs::file_size(tts_fixture_dir() / "onnx/vocoder.onnx"));

  // After the cancel: the bytes on disk show as partial.
  Result<dl::TtsStatus> after;
  run_on_worker([&](const fw::AppHandle& app) { after = dl::tts_status(app, state(app), "supertonic-3"); });
  ASSERT_TRUE(after);
  EXPECT_EQ(after->to_json(), (Json{{"id", "supertonic-3"},
                                    {"installed", false},
                                    {"downloading", false},
                                    {"model_file", "supertonic-3"},
                                    {"path", model().string()},
                                    {"size_bytes", nullptr},
                                    {"download_progress", nullptr},
                                    {"partial_bytes", before + kept}}));

  // The next download resumes from the part's length.
  run_on_worker([&](const fw::AppHandle& app) { reply = dl::tts_download_model(app, state(app), "supertonic-3"); });
  ASSERT_TRUE(reply) << reply.error();
  auto requests = hub.requests(kBase + "onnx/vocoder.onnx");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(slurp_file(model() / "onnx/vocoder.onnx"), slurp_file(tts_fixture_dir() / "onnx/vocoder.onnx"));

  Result<dl::TtsStatus> installed;
  run_on_worker([&](const fw::AppHandle& app) { installed = dl::tts_status(app, state(app), "supertonic-3"); });
  ASSERT_TRUE(installed);
  EXPECT_TRUE(installed->installed);
  EXPECT_EQ(installed->size_bytes, fixture_bytes(17));
  EXPECT_EQ(installed->partial_bytes, std::nullopt);
}

TEST_F(TtsModels, FailuresEndTheDownloadAndFreeTheSlot) {
  hub.put(kBase + "onnx/tts.json", "<html>sign in</html>", "text/html; charset=utf-8");
  Result<void> reply, again;
  run_on_worker([&](const fw::AppHandle& app) {
    // A cancel while nothing runs is forgotten by the next download.
    EXPECT_TRUE(dl::tts_cancel_download(state(app)));
    reply = dl::tts_download_model(app, state(app), "supertonic-3");
    EXPECT_TRUE(state(app).downloading.empty());
    EXPECT_FALSE(state(app).download_cancel->token().stop_requested());
  });
  EXPECT_EQ(reply, Result<void>(fail("dlerr:incomplete:server returned an HTML page, not the model file")));
  EXPECT_TRUE(fs::exists(model() / "config.json"));
  EXPECT_FALSE(fs::exists(model() / "onnx" / "tts.part"));
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"config.json", "onnx/tts.json"}));
  EXPECT_EQ(outcome_events(), std::vector<std::string>{"tts://changed \"supertonic-3\""});

  hub.put(kBase + "onnx/tts.json", "", "application/octet-stream");
  hub.next(kBase + "onnx/tts.json", [](HttpResponse& r) { r.status = 404; });
  run_on_worker([&](const fw::AppHandle& app) { again = dl::tts_download_model(app, state(app), "supertonic-3"); });
  EXPECT_EQ(again, Result<void>(fail("dlerr:http:http 404 Not Found")));
}

TEST_F(TtsModels, UnknownIdsAndDelete) {
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(dl::tts_status(app, state(app), "x").error(), "unknown model: x");
    EXPECT_EQ(dl::tts_download_model(app, state(app), "x"), Result<void>(fail("unknown model: x")));
    EXPECT_EQ(dl::tts_delete_model(app, "x"), Result<void>(fail("unknown model: x")));
    // An absent folder: still announced.
    EXPECT_TRUE(dl::tts_delete_model(app, "supertonic-3"));
  });
  EXPECT_EQ(outcome_events(), std::vector<std::string>{"tts://changed \"supertonic-3\""});
  EXPECT_TRUE(events("tts://download").empty());

  install_first(17);
  write_file(model() / "extra" / "notes.txt", "mine");
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_TRUE(cat::is_installed(app, *cat::find_tts(app, "supertonic-3")));
    EXPECT_TRUE(dl::tts_delete_model(app, "supertonic-3"));
    EXPECT_FALSE(cat::is_installed(app, *cat::find_tts(app, "supertonic-3")));
  });
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_TRUE(fs::exists(data() / "models"));
}

TEST_F(TtsModels, CatalogueListsAndBytesOnDisk) {
  // No text-to-speech rows: the built-in row everywhere.
  seed_catalog(Json::array({stt_row()}));
  run_on_worker([&](const fw::AppHandle& app) {
    auto models = cat::tts_models(app);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ((*models)[0], cat::builtin_tts_fallback()[0]);
    EXPECT_EQ((*models)[0].url, hub.base_url() + "/Supertone/supertonic-3/resolve/main");
    EXPECT_TRUE(cat::find_tts(app, "supertonic-3"));
    EXPECT_FALSE(cat::find_tts(app, "tiny"));
    EXPECT_EQ(cat::tts_installed_models(app), Result<std::vector<std::string>>(std::vector<std::string>{}));
  });

  // A disabled entry is listed only while installed.
  seed_catalog(Json::array({tts_row("on", "on-dir"), tts_row("off", "off-dir", false, 1)}));
  auto ids = [&] {
    std::vector<std::string> out;
    run_on_worker([&](const fw::AppHandle& app) {
      auto models = cat::tts_models(app);
      for (auto& e : *models) out.push_back(e.id);
    });
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"on"});
  write_file(data() / "models" / "off-dir" / "onnx" / "vocoder.onnx", "v");
  EXPECT_EQ(ids(), (std::vector<std::string>{"on", "off"}));

  // Bytes on disk: the listed files and their parts, nothing else.
  write_file(data() / "models" / "on-dir" / "config.json", std::string(10, 'c'));
  write_file(data() / "models" / "on-dir" / "onnx" / "vocoder.part", std::string(7, 'v'));
  write_file(data() / "models" / "on-dir" / "voice_styles" / "M1.part", std::string(5, 'm'));
  write_file(data() / "models" / "on-dir" / "voice_styles" / "X9.json", std::string(100, 'x'));
  run_on_worker([&](const fw::AppHandle& app) {
    auto on = cat::find_tts(app, "on");
    ASSERT_TRUE(on);
    EXPECT_EQ(cat::downloaded_bytes(app, *on), 22u);
    EXPECT_FALSE(cat::is_installed(app, *on));
    EXPECT_EQ(cat::voice_path(app, *on, "M1"), Result<fs::path>(data() / "models" / "on-dir" / "voice_styles" / "M1.json"));
    for (std::string bad : {"../M1", "", "..", "a/b"}) {
      auto p = cat::voice_path(app, *on, bad);
      ASSERT_FALSE(p) << bad;
      EXPECT_TRUE(p.error().starts_with("invalid id")) << p.error();
    }
  });
}

TEST_F(TtsModels, AnEntryWhoseFolderLeavesModelsIsRefused) {
  seed_catalog(Json::array({tts_row("esc", "../x"), tts_row("up", "..")}));
  // What the entries would name, were they joined blindly.
  write_file(data() / "x" / "onnx" / "vocoder.onnx", "v");
  write_file(data() / "x" / "config.json", "keep");
  write_file(data() / "settings.json", "{}");
  run_on_worker([&](const fw::AppHandle& app) {
    for (std::string id : {"esc", "up"}) {
      auto e = cat::find_tts(app, id);
      ASSERT_TRUE(e);
      EXPECT_FALSE(cat::is_installed(app, *e));
      EXPECT_EQ(cat::downloaded_bytes(app, *e), 0u);
      auto del = dl::tts_delete_model(app, id);
      ASSERT_FALSE(del);
      EXPECT_TRUE(del.error().starts_with("invalid id")) << del.error();
      EXPECT_TRUE(dl::tts_status(app, state(app), id).error().starts_with("invalid id"));
      EXPECT_TRUE(dl::tts_download_model(app, state(app), id).error().starts_with("invalid id"));
    }
    EXPECT_EQ(cat::tts_installed_models(app), Result<std::vector<std::string>>(std::vector<std::string>{}));
  });
  EXPECT_TRUE(fs::exists(data() / "x" / "onnx" / "vocoder.onnx"));
  EXPECT_TRUE(fs::exists(data() / "settings.json"));
  EXPECT_TRUE(events("tts://").empty());
  EXPECT_TRUE(hub.requests(kBase + "config.json").empty());
}
