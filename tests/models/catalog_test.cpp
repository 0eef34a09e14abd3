// The model catalogue: refresh, validation, the cache file and the built-in rows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "modules/models/model_catalog/model_catalog.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/model_hub.hpp"
#include "util/ids.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace mc = model_catalog;
namespace fs = std::filesystem;

namespace {

Json entry(std::string id, std::string category = "stt", std::string runtime = "whisper-cpp") {
  return {{"id", id},         {"category", category}, {"runtime", runtime},
          {"label", "L " + id}, {"family", "F"},        {"file", id + ".bin"},
          {"url", "https://hub.example/" + id}, {"approx_bytes", 1000}};
}

class Catalog : public AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<mc::ModelCatalogState>(); }
  fs::path cache() const { return home_.root() / "data" / "app.korvale.desktop" / "model-catalog.json"; }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> ids(const std::vector<mc::CatalogEntry>& list) {
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.id);
    return out;
  }
  FakeBackend backend;
};

}  // namespace

TEST_F(Catalog, RefreshCachesAndAnnounces) {
  Json full = entry("b", "llm", "llama-cpp");
  full["note"] = "n";
  full["recommended"] = true;
  full["sort_order"] = -2;
  full["enabled"] = false;
  full["icon_url"] = "https://i";
  full["languages"] = Json::array({{{"code", "en"}, {"name", "English"}}});
  full["unknown_key"] = 1;
  backend.on("models.catalog", [&](const TrpcCall&) { return FakeBackend::data(Json::array({entry("a"), full})); });
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mc::refresh(app));
    auto call = backend.calls("models.catalog").at(0);
    EXPECT_EQ(call.raw.target, "/trpc/models.catalog?input=%7B%7D");
    EXPECT_FALSE(call.authorization);
    EXPECT_EQ(ids(mc::current(app)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mc::current(app)[1].enabled, false);  // handed out all the same
  });
  EXPECT_EQ(slurp(cache()),
            R"([{"id":"a","category":"stt","runtime":"whisper-cpp","label":"L a","family":"F","file":"a.bin",)"
            R"("url":"https://hub.example/a","approx_bytes":1000,"note":"","recommended":false,"reasoning":false,)"
            R"("sort_order":0,"enabled":true,"icon_url":null,"languages":[]},)"
            R"({"id":"b","category":"llm","runtime":"llama-cpp","label":"L b","family":"F","file":"b.bin",)"
            R"("url":"https://hub.example/b","approx_bytes":1000,"note":"n","recommended":true,"reasoning":false,)"
            R"("sort_order":-2,"enabled":false,"icon_url":"https://i","languages":[{"code":"en","name":"English"}]}])");
  EXPECT_EQ(named("model-catalog://changed").size(), 1u);
  EXPECT_EQ(named("model-catalog://changed")[0].payload, Json(nullptr));
  // A restarted app reads the cache.
  run_on_worker([&](const fw::AppHandle& app) { EXPECT_EQ(ids(mc::current(app)), (std::vector<std::string>{"a", "b"})); });
}

TEST_F(Catalog, ABadListChangesNothing) {
  backend.on("models.catalog", [](const TrpcCall&) { return FakeBackend::data(Json::array({entry("good")})); });
  auto with = [](std::string key, Json value) {
    Json e = entry("x");
    e[key] = std::move(value);
    return Json::array({e});
  };
  struct Case {
    Json list;
    std::string error;
  } cases[] = {
      {Json::array(), "catalog is empty"},
      {Json::array({entry("d"), entry("d", "llm", "llama-cpp")}), "duplicate id: d"},
      {with("url", "http://hub.example/x"), "x: url must be https"},
      {with("url", "HTTPS://hub.example/x"), "x: url must be https"},
      {with("file", ""), "x: empty file"},
      {with("file", "../x"), "x: file must be a plain file name"},
      {with("file", "sub/x"), "x: file must be a plain file name"},
      {with("file", ".."), "x: file must be a plain file name"},
      {with("runtime", "mlx"),
       "decode data: unknown variant `mlx`, expected one of `whisper-cpp`, `llama-cpp`, `sherpa-onnx`, "
       "`supertonic-onnx`, `speechpack`"},
      {with("note", nullptr), "decode data: invalid type: null, expected a string"},
  };
  run_on_worker([&](const fw::AppHandle& app) {
    ASSERT_TRUE(mc::refresh(app));
    const std::string cached = slurp(cache());
    for (auto& c : cases) {
      backend.on("models.catalog", [&](const TrpcCall&) { return FakeBackend::data(c.list); });
      EXPECT_EQ(mc::refresh(app), Result<void>(fail(c.error))) << c.list.dump();
      EXPECT_EQ(slurp(cache()), cached);
      EXPECT_EQ(ids(mc::current(app)), (std::vector<std::string>{"good"}));
    }
  });
  EXPECT_EQ(named("model-catalog://changed").size(), 1u);
}

TEST_F(Catalog, BuiltInRowsWithoutBackendOrCache) {
  ModelHub hub;  // the hub the built-in rows point at
  ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:1", 1);
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_TRUE(mc::refresh(app).error().starts_with("network: "));
    auto all = mc::current(app);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"granite-4.1-3b", "qwen-3.5-2b", "qwen-3.5-4b", "gemma-4-e4b",
                                                  "qwen-3.5-9b", "large-v3", "medium", "medium.en", "small.en",
                                                  "supertonic-3"}));
    auto stt = mc::stt(app);
    ASSERT_EQ(ids(stt), (std::vector<std::string>{"large-v3", "medium", "medium.en", "small.en"}));
    EXPECT_EQ(stt[1].file, "ggml-medium.bin");
    EXPECT_EQ(stt[1].url, hub.base_url() + "/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin");
    EXPECT_EQ(stt[1].languages.size(), 100u);
    EXPECT_EQ(stt[2].languages, (std::vector<language::Lang>{{"en", "English"}}));
    EXPECT_EQ(all[0].url, hub.base_url() + "/ibm-granite/granite-4.1-3b-GGUF/resolve/main/granite-4.1-3b-Q4_K_M.gguf");
    EXPECT_EQ(all[0].approx_bytes, 2099249152u);
    EXPECT_EQ(ids(mc::tts(app)), (std::vector<std::string>{"supertonic-3"}));
  });
  EXPECT_TRUE(named("model-catalog://changed").empty());
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Catalog, ACachedListIsServedAsItIs) {
  fs::create_directories(cache().parent_path());
  Json bad = entry("evil");
  bad["file"] = "../x";
  bad["url"] = "http://hub.example/evil";
  Json late = entry("late", "stt");
  late["sort_order"] = 5;
  Json b = entry("b", "stt"), a = entry("a", "stt");
  std::ofstream(cache()) << Json::array({late, b, bad, a}).dump();
  run_on_worker([&](const fw::AppHandle& app) {
    auto stt = mc::stt(app);
    EXPECT_EQ(ids(stt), (std::vector<std::string>{"a", "b", "evil", "late"}));
    auto models = home_.root() / "data" / "app.korvale.desktop" / "models";
    EXPECT_EQ(util::join_id(models, stt[2].file), Result<fs::path>(fail("invalid id: \"../x\"")));
    // No text-to-speech row in the cache: the built-in one.
    EXPECT_EQ(ids(mc::tts(app)), (std::vector<std::string>{"supertonic-3"}));
  });
  std::ofstream(cache(), std::ios::trunc) << "[]";
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_TRUE(mc::stt(app).empty());
    EXPECT_EQ(ids(mc::tts(app)), (std::vector<std::string>{"supertonic-3"}));
  });
  std::ofstream(cache(), std::ios::trunc) << "[{\"id\":";
  run_on_worker([&](const fw::AppHandle& app) { EXPECT_EQ(mc::current(app).size(), 10u); });
}
