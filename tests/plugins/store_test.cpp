#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "framework/plugins/plugins.hpp"

namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using korvale::Json;
using korvale::fw::RunEvent;
using korvale::fw::plugins::StorePlugin;

class StoreTest : public plugin_test::TempHome {
 protected:
  fs::path file() const { return app_data() / "window-state.json"; }
};

// Waits (bounded) until `pred` holds.
template <class F>
bool eventually(F pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST_F(StoreTest, BurstOfChangesGivesOneAtomicWrite) {
  auto app = build_with<StorePlugin>();
  auto store = app.handle().plugin<StorePlugin>()->open(app.handle(), "window-state.json");
  ASSERT_TRUE(store) << store.error();
  (*store)->set("window.x", 10);
  (*store)->set("window.y", 20);
  (*store)->set("window.w", 800.0);
  (*store)->remove("window.y");
  ASSERT_TRUE(eventually([&] { return (*store)->writes() == 1; }));
  std::this_thread::sleep_for(300ms);  // room for a stray second write
  EXPECT_EQ((*store)->writes(), 1u);
  EXPECT_FALSE((*store)->dirty());
  EXPECT_FALSE(fs::exists(file().string() + ".partial"));
  auto saved = Json::parse(read(file()));
  EXPECT_EQ(saved, Json::parse(R"({"window.x":10,"window.w":800.0})"));
}

TEST_F(StoreTest, FlushWritesAtOnceAndExitRequestFlushes) {
  // A long automatic-save delay: only explicit flushes can write here.
  auto app = build_with<StorePlugin>(std::chrono::milliseconds(3600 * 1000));
  auto* plugin = app.handle().plugin<StorePlugin>();
  auto store = plugin->open(app.handle(), "window-state.json");
  ASSERT_TRUE(store);
  (*store)->set("dictation.x", 5);
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(Json::parse(read(file()))["dictation.x"], 5);
  EXPECT_EQ((*store)->writes(), 1u);
  ASSERT_TRUE((*store)->save());  // nothing changed: no write
  EXPECT_EQ((*store)->writes(), 1u);

  (*store)->set("dictation.y", 6);
  RunEvent ev{RunEvent::ExitRequested, 0};
  plugin->on_run_event(app.handle(), ev);
  EXPECT_EQ(Json::parse(read(file()))["dictation.y"], 6);
}

TEST_F(StoreTest, ValuesRoundTripWithTheirJsonTypes) {
  const Json values = Json::parse(R"({
    "int": 120, "neg": -7, "big": 18446744073709551615, "float_whole": 760.0, "float": 759.5,
    "text": "caf\u00e9", "flag": true, "none": null, "list": [1, 2.5, "x"], "obj": {"a": {"b": 1.0}}
  })");
  {
    auto app = build_with<StorePlugin>();
    auto store = app.handle().plugin<StorePlugin>()->open(app.handle(), "window-state.json");
    ASSERT_TRUE(store);
    for (auto& [k, v] : values.items()) (*store)->set(k, v);
    ASSERT_TRUE((*store)->save());
  }
  auto app = build_with<StorePlugin>();
  auto store = app.handle().plugin<StorePlugin>()->open(app.handle(), "window-state.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->keys().size(), values.size());
  for (auto& [k, v] : values.items()) {
    auto got = (*store)->get(k);
    ASSERT_TRUE(got) << k;
    EXPECT_EQ(got->dump(), v.dump()) << k;  // 760.0 stays "760.0", 120 stays "120"
    EXPECT_EQ(got->is_number_float(), v.is_number_float()) << k;
    EXPECT_EQ(got->is_number_integer(), v.is_number_integer()) << k;
  }
  EXPECT_FALSE((*store)->get("missing"));
}

TEST_F(StoreTest, CorruptFileIsReportedAndKept) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not json", "{\"window.x\": 1,"},
      {"not an object", "[1, 2]"},
      {"empty", ""},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
  };
  for (auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(app_data());
    write(file(), text);
    auto app = build_with<StorePlugin>();
    auto* plugin = app.handle().plugin<StorePlugin>();
    auto first = plugin->open(app.handle(), "window-state.json");
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("store window-state.json: corrupt file: "), std::string::npos) << first.error();
    EXPECT_EQ(read(file()), text);  // left in place

    // The caller carries on with its defaults; the next write keeps the
    // corrupt file beside the new one.
    auto again = plugin->open(app.handle(), "window-state.json");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->length(), 0u);
    (*again)->set("window.w", 900.0);
    ASSERT_TRUE((*again)->save());
    EXPECT_EQ(read(app_data() / "window-state.json.corrupt"), text);
    EXPECT_EQ(Json::parse(read(file()))["window.w"], 900.0);
  }
}

TEST_F(StoreTest, SecondCorruptFileDoesNotReplaceTheFirstKeptOne) {
  write(app_data() / "window-state.json.corrupt", "older");
  write(file(), "garbage");
  auto app = build_with<StorePlugin>();
  auto* plugin = app.handle().plugin<StorePlugin>();
  ASSERT_FALSE(plugin->open(app.handle(), "window-state.json"));
  auto s = plugin->open(app.handle(), "window-state.json");
  ASSERT_TRUE(s);
  (*s)->set("k", 1);
  ASSERT_TRUE((*s)->save());
  EXPECT_EQ(read(app_data() / "window-state.json.corrupt"), "older");
  EXPECT_EQ(read(app_data() / "window-state.json.corrupt.1"), "garbage");
}

TEST_F(StoreTest, NamesThatLeaveTheFolderAreRefused) {
  auto app = build_with<StorePlugin>();
  auto* plugin = app.handle().plugin<StorePlugin>();
  for (const char* bad : {"../x.json", "a/b.json", "..", ""}) {
    auto r = plugin->open(app.handle(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("invalid id"), std::string::npos) << r.error();
  }
}

TEST_F(StoreTest, OpenAnswersTheSameStore) {
  auto app = build_with<StorePlugin>();
  auto a = korvale::fw::plugins::open_store(app.handle(), "window-state.json");
  auto b = korvale::fw::plugins::open_store(app.handle(), "window-state.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
}

}  // namespace
