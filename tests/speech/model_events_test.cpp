// The model load and unload events and the preload-cancel flag.
#include <gtest/gtest.h>

#include "modules/models/model_memory/model_memory.hpp"
#include "support/app_fixture.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {
class ModelEvents : public AppFixture {};
}  // namespace

TEST_F(ModelEvents, PayloadsKeepTheirKeyOrder) {
  run_app([](const fw::AppHandle& app) {
    model_memory::load_start(app, "whisper", "medium");
    model_memory::load_done(app, "llm", "qwen");
    model_memory::unloaded(app, "stt");
  });
  auto all = events("model://");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "model://load-start");
  EXPECT_EQ(util::to_json_compact(all[0].payload), R"({"runtime":"whisper","model":"medium"})");
  EXPECT_EQ(all[1].name, "model://load-done");
  EXPECT_EQ(util::to_json_compact(all[1].payload), R"({"runtime":"llm","model":"qwen"})");
  EXPECT_EQ(all[2].name, "model://unloaded");
  EXPECT_EQ(util::to_json_compact(all[2].payload), R"({"category":"stt"})");
}

TEST_F(ModelEvents, EachSettingOfTheCancelFlagIsTakenOnce) {
  run_app([](const fw::AppHandle& app) {
    EXPECT_FALSE(model_memory::take_stt_preload_cancel(app));
    model_memory::CANCEL_STT_PRELOAD(app).store(true);
    model_memory::CANCEL_STT_PRELOAD(app).store(true);
    EXPECT_TRUE(model_memory::take_stt_preload_cancel(app));
    EXPECT_FALSE(model_memory::take_stt_preload_cancel(app));
    model_memory::CANCEL_STT_PRELOAD(app).store(true);
  });
  // A new application starts with the flag clear.
  run_app([](const fw::AppHandle& app) { EXPECT_FALSE(model_memory::take_stt_preload_cancel(app)); });
}
