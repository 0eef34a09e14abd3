// The video library and the editor's edits and exports, on seeded folders.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/edits.hpp"
#include "modules/capture/video/library.hpp"
#include "modules/capture/video/storage.hpp"
#include "support/app_fixture.hpp"
#include "util/base64.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;
namespace vs = korvale::video::session;

namespace {

class Library : public testsupport::AppFixture {
 protected:
  fs::path videos(const fw::AppHandle& app) {
    prompt_ = *prompts::crud::ensure_active(app);
    return *prompts::storage::prompt_dir(app, prompt_) / "videos";
  }
  // Opens and reveals are recorded, never run.
  void record_desktop(const fw::AppHandle& app) {
    app.state_or_default<vs::Desktop>().set(
        [this](const std::string& p) -> Result<void> {
          opened_.push_back(p);
          return {};
        },
        [this](const std::string& p) -> Result<void> {
          revealed_.push_back(p);
          return {};
        });
  }
  std::string tree(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      lines.push_back(it->path().string() + (it->is_regular_file() ? " " + slurp(it->path()) : ""));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
  std::string prompt_;
  std::vector<std::string> opened_, revealed_;
};

}  // namespace

TEST_F(Library, ListSkipsHiddenAndTemporaryAndOrdersNewestFirst) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path v = videos(app);
    fs::create_directories(v / ".cache");
    fs::create_directories(v / "3f2a.tmp");
    spit(v / "plain-file", "x");
    spit(v / "raw-only" / "frames" / "raw" / "frame-0002.webp", "b");
    spit(v / "raw-only" / "frames" / "raw" / "frame-0001.webp", "a");
    for (auto n : {"frame-1.png", "Frame-1.webp", "x-frame-1.webp"}) spit(v / "raw-only" / "frames" / "raw" / n, "x");
    spit(v / "raw-only" / "source.mov", "m");
    spit(v / "old" / "transcript.txt", "  two   words \n");
    spit(v / "old" / "sourcefile.mp4", "m");
    fs::create_directories(v / "tie-a");
    fs::create_directories(v / "tie-b");
    std::map<std::string, uint64_t> births = {{"raw-only", 300}, {"old", 100}, {"tie-a", 200}, {"tie-b", 200}};
    app.state_or_default<vs::BirthTime>().fn = [&](const fs::path& p) -> std::optional<uint64_t> {
      return births.at(p.filename().string());
    };
    auto list = vs::list_for(app, prompt_);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    for (auto& s : *list) ids.push_back(s.id);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "raw-only");
    EXPECT_EQ(ids[3], "old");
    const auto& raw = (*list)[0];
    EXPECT_EQ(raw.kept_frame_count, 0u);
    EXPECT_EQ(raw.raw_frame_count, 2u);
    EXPECT_EQ(raw.thumb_path, (v / "raw-only" / "frames" / "raw" / "frame-0001.webp").string());
    EXPECT_EQ(raw.source_path, (v / "raw-only" / "source.mov").string());
    EXPECT_EQ((*list)[3].source_path, "");
    EXPECT_EQ((*list)[3].transcript_preview, "two words");
    EXPECT_EQ((*list)[3].created_at, 100u);
    EXPECT_EQ(vs::list_for(app, "../x").error(), "invalid id: \"../x\"");

    auto json = vs::video_list(app);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)[0], raw.to_json());
  });
}

TEST_F(Library, DetailFramesAndDelete) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path d = videos(app) / "v1";
    spit(d / "frames" / "raw" / "frame-0001.webp", "r");
    // Raw frames alone: time by position, fps 1 and keep_all false without metadata.
    auto raw = vs::video_get_detail(app, "v1");
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ((*raw)["fps"], 1.0);
    EXPECT_EQ((*raw)["keep_all"], false);
    EXPECT_TRUE((*raw)["source_path"].is_null());
    for (int i = 2; i <= 5; ++i) spit(d / "frames" / "raw" / fmt::format("frame-{:04}.webp", i), std::string(i, 'x'));
    spit(d / "frames" / "dropped.json", R"(["frame-0002.webp"])");
    auto montage = vs::video_kept_frames(app, "v1");
    ASSERT_TRUE(montage) << montage.error();
    ASSERT_EQ(montage->size(), 4u);
    std::vector<double> times;
    for (auto& m : *montage) times.push_back(m["timestamp_s"]);
    EXPECT_EQ(times, (std::vector<double>{0, 2, 3, 4}));
    EXPECT_EQ((*montage)[1]["data_url"], "data:image/webp;base64," + util::base64_encode(std::string("xxx")));

    // Kept frames: the metadata's time, else the name's, else the position.
    for (auto n : {"frame-00-07.webp", "frame-00-10.webp", "frame-zz.webp"}) spit(d / "frames" / "kept" / n, n);
    spit(d / "frames" / "kept-meta.json", R"({"version":1,"fps":2.0,"keep_all":true,"frames":[{"file":"frame-00-07.webp","timestamp_s":7.4}]})");
    spit(d / "transcript.json", R"({"version":2,"source":"local","segments":[{"start_s":1.0,"end_s":99.0,"text":"t"}]})");
    spit(d / "prompt.md", "mine");
    ASSERT_TRUE(vs::video_set_dropped(app, "v1", {"frame-00-10.webp"}));
    auto detail = vs::video_get_detail(app, "v1");
    ASSERT_TRUE(detail) << detail.error();
    const Json& f = (*detail)["frames"];
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0]["timestamp_s"], 7.4);
    EXPECT_EQ(f[1]["timestamp_s"], 10.0);
    EXPECT_EQ(f[1]["dropped"], true);
    EXPECT_EQ(f[2]["timestamp_s"], 2.0);
    EXPECT_EQ((*detail)["total_secs"], 10.0);
    EXPECT_EQ((*detail)["fps"], 2.0);
    EXPECT_EQ((*detail)["keep_all"], true);
    EXPECT_EQ((*detail)["prompt"], "mine");
    EXPECT_TRUE((*detail)["transcript_flat"].is_null());
    EXPECT_EQ((*detail)["segments"], Json::parse(R"([{"start_s":1.0,"end_s":99.0,"text":"t"}])"));

    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(vs::video_delete(app, "v1"));
      EXPECT_FALSE(fs::exists(d));
    }
    EXPECT_EQ(named("video://deleted").size(), 2u);
    EXPECT_EQ(named("video://deleted")[1].payload, "v1");
  });
}

TEST_F(Library, EditsAndExports) {
  run_app([&](const fw::AppHandle& app) {
    record_desktop(app);
    const fs::path d = videos(app) / "v1";
    spit(d / "frames" / "kept" / "frame-00-00.webp", "k");
    spit(d / "frames" / "raw" / "frame-0001.webp", "r");
    spit(d / "transcript.json", R"({"version":2,"source":"local","segments":[],"words":[{"text":"w","start_s":0.0,"end_s":1.0}]})");
    ASSERT_TRUE(vs::video_save_segments(app, "v1", {{0.0f, 1.5f, "  word  "}, {2.0f, 3.0f, "   "}, {3.0f, 4.0f, "more"}}));
    EXPECT_EQ(slurp(d / "transcript.json"), slurp(fs::path(KORVALE_SOURCE_DIR) / "tests/capture/video/golden_segments.json"));
    EXPECT_EQ(slurp(d / "transcript.txt"), "word more");
    ASSERT_TRUE(vs::video_save_prompt(app, "v1", "  # keep  \n"));
    EXPECT_EQ(slurp(d / "prompt.md"), "  # keep  \n");
    ASSERT_TRUE(vs::video_save_prompt(app, "v1", " \n\t"));
    EXPECT_FALSE(fs::exists(d / "prompt.md"));
    ASSERT_TRUE(vs::video_set_dropped(app, "v1", {"b", "a", "b"}));
    EXPECT_EQ(slurp(d / "frames" / "dropped.json"), "[\n  \"b\",\n  \"a\",\n  \"b\"\n]");
    ASSERT_TRUE(vs::video_set_dropped(app, "v1", {}));
    ASSERT_TRUE(vs::video_set_dropped(app, "v1", {}));
    EXPECT_FALSE(fs::exists(d / "frames" / "dropped.json"));

    // Exports: the default folder, the source under its lower-cased extension.
    spit(d / "source.MOV", "movie");
    const fs::path exports = home_.root() / "Documents" / "korvale" / "exports";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(*vs::video_save_source(app, "v1"), (exports / "korvale-v1.mov").string());
    EXPECT_EQ(slurp(exports / "korvale-v1.mov"), "movie");
    EXPECT_EQ(revealed_, (std::vector<std::string>(2, (exports / "korvale-v1.mov").string())));
    revealed_.clear();

    const std::string png = util::base64_encode(std::string("\x89PNG"));
    auto one = vs::video_save_montage(app, "v1", {png}, false);
    EXPECT_EQ(*one, Json::array({(exports / "korvale-v1-montage.png").string()}));
    auto three = vs::video_save_montage(app, "v1", {png, png, png}, true);
    EXPECT_EQ((*three)[2], (exports / "korvale-v1-montage-3.png").string());
    EXPECT_EQ(revealed_, std::vector<std::string>{(exports / "korvale-v1-montage-1.png").string()});
    EXPECT_TRUE(vs::video_save_montage(app, "v1", {"data:image/png;base64," + png}, false).error().starts_with("decode montage: "));

    // A chosen folder; blank means the default; an empty request makes none.
    auto settings = *settings::io::settings_load(app);
    settings.video_export_dir = "   ";
    ASSERT_TRUE(settings::io::settings_save(app, settings));
    EXPECT_EQ(*vs::export_dir(app), exports);
    settings.video_export_dir = (home_.root() / "chosen").string();
    ASSERT_TRUE(settings::io::settings_save(app, settings));
    EXPECT_EQ(vs::video_save_montage(app, "v1", {}, true).error(), "no montage to save");
    EXPECT_FALSE(fs::exists(home_.root() / "chosen"));

    // Frames: opened by name; bad names refused.
    ASSERT_TRUE(vs::video_open_frame(app, "v1", "frame-00-00.webp"));
    EXPECT_EQ(opened_, std::vector<std::string>{(d / "frames" / "kept" / "frame-00-00.webp").string()});
    for (auto bad : {"a/b.webp", "..webp", "x..y.webp"}) EXPECT_EQ(vs::video_open_frame(app, "v1", bad).error(), "invalid frame name");
    EXPECT_EQ(vs::video_open_frame(app, "v1", "").error(), "frame not found");
    EXPECT_EQ(vs::video_open_frame(app, "v1", "frame-0001.webp").error(), "frame not found");
    ASSERT_TRUE(vs::video_reveal_kept(app, "v1"));
    EXPECT_EQ(opened_.back(), (d / "frames" / "kept").string());
  });
}

TEST_F(Library, MalformedIdsAreRefusedOnEveryCommand) {
  run_app([&](const fw::AppHandle& app) {
    record_desktop(app);
    const fs::path d = videos(app) / "v1";
    spit(d / "frames" / "kept" / "frame-00-00.webp", "k");
    spit(d / "source.mp4", "m");
    const fs::path root = home_.root() / "Documents";
    const std::string before = tree(root);
    for (std::string id : {"", ".", "..", "a/b"}) {
      std::vector<std::string> errors = {
          vs::video_get_detail(app, id).error(),
          vs::video_kept_frames(app, id).error(),
          vs::video_delete(app, id).error(),
          vs::video_set_dropped(app, id, {"x"}).error(),
          vs::video_save_segments(app, id, {}).error(),
          vs::video_save_prompt(app, id, "x").error(),
          vs::video_save_source(app, id).error(),
          vs::video_save_montage(app, id, {"AAAA"}, false).error(),
          vs::video_open_frame(app, id, "frame-00-00.webp").error(),
          vs::video_reveal_kept(app, id).error(),
          vs::clipboard_copy_video_path(app, id).error(),
      };
      for (auto& e : errors) EXPECT_TRUE(e.starts_with("invalid id: ")) << id << ": " << e;
    }
    EXPECT_EQ(tree(root), before);
    EXPECT_TRUE(opened_.empty() && revealed_.empty());
    EXPECT_TRUE(named("video://deleted").empty());
  });
}
