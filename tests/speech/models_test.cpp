// Which speech model is used, and the resident-model slots.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "modules/speech/whisper/models.hpp"
#include "speech/speech_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace wm = whisper::models;

namespace {
class Choice : public SpeechFixture {};
}  // namespace

TEST_F(Choice, ResolvingTheModel) {
  run_on_worker([&](const fw::AppHandle& app) {
    // Nothing installed (built-in catalogue).
    EXPECT_EQ(wm::resolve_stt_model(app, "medium"), std::nullopt);
    EXPECT_EQ(wm::require_installed_stt(app, "medium"),
              Result<void>(fail("Speech model 'medium' isn't downloaded yet. Open Settings → Voice → download a model.")));
    // A ggml file the catalogue does not list is used when selected.
    touch_file(models() / "ggml-custom.bin");
    EXPECT_EQ(wm::resolve_stt_model(app, "custom"), "custom");
    // Recommended beats larger.
    touch_file(models() / "ggml-large-v3.bin");
    touch_file(models() / "ggml-medium.bin");
    EXPECT_EQ(wm::resolve_stt_model(app, "small.en"), "medium");
    EXPECT_TRUE(wm::require_installed_stt(app, "small.en"));
    // An id that is no file name is never installed.
    EXPECT_FALSE(wm::local_model_installed(app, "../ggml-medium"));
    EXPECT_EQ(wm::model_path(app, "a/b"), Result<std::filesystem::path>(fail("invalid id: \"a/b\"")));
  });
  // Equal sizes, nothing recommended: byte order, a prefix first.
  auto entry = [](std::string id, std::uint64_t bytes, bool rec = false) {
    model_catalog::CatalogEntry e;
    e.id = std::move(id);
    e.approx_bytes = bytes;
    e.recommended = rec;
    return e;
  };
  EXPECT_EQ(wm::pick_best_stt({entry("b", 5), entry("ab", 5), entry("a", 5)}), "a");
  EXPECT_EQ(wm::pick_best_stt({entry("small", 1), entry("big", 9)}), "big");
  EXPECT_EQ(wm::pick_best_stt({entry("big", 9), entry("rec", 1, true)}), "rec");
  EXPECT_EQ(wm::pick_best_stt({}), std::nullopt);
}

TEST_F(Choice, BundlesNeedTheirMarkerFile) {
  seed_catalog(Json::array({stt("pk", "sherpa-onnx"), stt("nm", "speechpack")}));
  run_on_worker([&](const fw::AppHandle& app) {
    std::filesystem::create_directories(models() / "pk-bundle");
    std::filesystem::create_directories(models() / "nm-bundle");
    EXPECT_FALSE(wm::local_model_installed(app, "pk"));
    EXPECT_FALSE(wm::local_model_installed(app, "nm"));
    touch_file(models() / "pk-bundle" / "tokens.txt");
    touch_file(models() / "nm-bundle" / "tokenizer.model");
    EXPECT_TRUE(wm::local_model_installed(app, "pk"));
    EXPECT_TRUE(wm::local_model_installed(app, "nm"));
  });
}

TEST(BaseLanguage, Table) {
  struct Case {
    std::string setting;
    std::optional<std::string> base;
  } cases[] = {{"", std::nullopt}, {"auto", std::nullopt}, {"en", "en"},
               {"pt-BR", "pt"},   {"-US", std::nullopt},  {"Auto", "Auto"}};
  for (auto& c : cases) EXPECT_EQ(wm::base_language(c.setting), c.base) << c.setting;
}

TEST_F(Choice, TheEngineLabelFollowsTheSelection) {
  seed_catalog(Json::array({stt("pk", "sherpa-onnx"), stt("nm", "speechpack"), stt("w")}));
  touch_file(models() / "ggml-w.bin");
  struct Case {
    Json settings;
    std::string label;
  } cases[] = {
      {{{"whisper_model", "pk"}, {"mode", "local"}}, "parakeet"},  // not installed: still its engine
      {{{"whisper_model", "nm"}, {"mode", "local"}}, "nemotron"},
      {{{"whisper_model", "w"}, {"mode", "local"}}, "local"},
      {{{"whisper_model", "unlisted"}, {"mode", "local"}}, "local"},
      {{{"whisper_model", "pk"}, {"mode", "cloud"}}, "cloud"},
  };
  run_on_worker([&](const fw::AppHandle& app) {
    for (auto& c : cases) {
      seed_settings(c.settings);
      EXPECT_EQ(wm::current_engine_label(app), c.label) << c.settings.dump();
    }
    // Unreadable settings.
    std::filesystem::remove(data() / "settings.json");
    std::filesystem::create_directory(data() / "settings.json");
    EXPECT_EQ(wm::current_engine_label(app), "local");
  });
}

// -- slots ----------------------------------------------------------------------

namespace {

struct Fake {
  explicit Fake(std::atomic<int>& deaths) : deaths(deaths) {}
  ~Fake() { ++deaths; }
  std::atomic<int>& deaths;
};

}  // namespace

TEST(ModelSlot, ResidencyAndIdleTime) {
  std::atomic<int> deaths{0};
  model_slot::ModelSlot<Fake> slot;
  EXPECT_EQ(slot.idle(), std::nullopt);
  slot.touch();
  EXPECT_EQ(slot.idle(), std::nullopt);  // nothing resident
  auto m = slot.load("a", nullptr, [&]() -> Result<std::shared_ptr<Fake>> { return std::make_shared<Fake>(deaths); });
  ASSERT_TRUE(m);
  EXPECT_EQ(slot.resident_model(), "a");
  EXPECT_TRUE(slot.idle());
  // A failed load keeps what was there.
  auto bad = slot.load("b", nullptr, []() -> Result<std::shared_ptr<Fake>> { return fail("no such model"); });
  EXPECT_EQ(bad.error(), "no such model");
  EXPECT_EQ(slot.resident_model(), "a");
  // Unloaded while a transcription still holds it: gone with its last holder.
  slot.unload();
  EXPECT_EQ(slot.resident_model(), std::nullopt);
  EXPECT_EQ(slot.idle(), std::nullopt);
  EXPECT_EQ(deaths.load(), 0);
  m->reset();
  EXPECT_EQ(deaths.load(), 1);
}

TEST(ModelSlot, ConcurrentLoadsNeitherDeadlockNorDuplicate) {
  std::atomic<int> deaths{0}, loads{0};
  model_slot::ModelSlot<Fake> whisper, parakeet;
  auto loader = [&]() -> Result<std::shared_ptr<Fake>> {
    ++loads;
    std::this_thread::sleep_for(30ms);
    return std::make_shared<Fake>(deaths);
  };
  // Two engines, each unloading the other first, started together.
  auto a = std::async(std::launch::async, [&] { return whisper.load("w", [&] { parakeet.unload(); }, loader); });
  auto b = std::async(std::launch::async, [&] { return parakeet.load("p", [&] { whisper.unload(); }, loader); });
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // At most one of them is resident now.
  EXPECT_FALSE(whisper.resident_model() && parakeet.resident_model());
  // Two requests for one model share a single load.
  whisper.unload();
  loads = 0;
  auto c = std::async(std::launch::async, [&] { return whisper.load("w2", nullptr, loader); });
  auto d = std::async(std::launch::async, [&] { return whisper.load("w2", nullptr, loader); });
  ASSERT_EQ(c.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(d.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(c.get()->get(), d.get()->get());
}
