// The phone's browsing of the active prompt's screenshots (list, thumbnail,
// copy to the pasteboard, delete) and of the dictation history (list,
// delete), over generated WebP files, a temporary library and the platform's
// pasteboard.
#include <gtest/gtest.h>

#include "media/image/image.hpp"
#include "modules/dictation/recordings/commands.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/remote/tools/captures.hpp"
#include "modules/remote/tools/transcripts.hpp"
#include "platform/pasteboard.hpp"
#include "remote/phone_app.hpp"
#include "support/images.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace captures = korvale::remote::captures;
namespace transcripts = korvale::remote::transcripts;
namespace fs = std::filesystem;

namespace {

class PhoneBrowsing : public PhoneApp {
 protected:
  void SetUp() override {
    PhoneApp::SetUp();
    platform::testing::pasteboard::reset();
  }
  void TearDown() override {
    platform::testing::pasteboard::reset();
    PhoneApp::TearDown();
  }

  // The active prompt's screenshots folder.
  fs::path active_prompt() {
    const fs::path dir = content_root() / "prompts" / "p1";
    fs::create_directories(dir / "screenshots");
    write(dir / "prompt.md", "");
    EXPECT_TRUE(prompts::storage::write_active_pointer(app(), std::string("p1")));
    return dir / "screenshots";
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::string> tags(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (auto& m : messages) out.push_back(Json::parse(m)["t"]);
    return out;
  }
  // The ids of the one "captures" or "transcripts" message queued now.
  template <class Id>
  std::vector<Id> listed() {
    auto queued = outbox();
    EXPECT_EQ(queued.size(), 1u) << Json(queued).dump();
    std::vector<Id> ids;
    if (queued.empty()) return ids;
    const Json message = Json::parse(queued.back());
    for (auto& item : message["items"]) ids.push_back(item["id"].get<Id>());
    return ids;
  }
};

}  // namespace

TEST_F(PhoneBrowsing, WithoutAnActivePromptNothingIsSent) {
  testing::internal::CaptureStderr();
  captures::send_list(app());
  captures::send_thumb(app(), 1);
  captures::copy_to_clipboard(app(), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outbox().empty());
  EXPECT_NE(log.find("remote/captures: list failed: no active prompt"), std::string::npos) << log;
  EXPECT_NE(log.find("remote/captures: no plan folder: no active prompt"), std::string::npos) << log;
  EXPECT_TRUE(platform::pasteboard().items().empty());
}

TEST_F(PhoneBrowsing, ScreenshotsAreListedNewestFirstWithThumbnailsAndDeleted) {
  const fs::path dir = active_prompt();
  write(dir / "screenshot-1.webp", webp_of(pattern(40, 30)));
  write(dir / "screenshot-2.webp", webp_of(pattern(20, 10)));
  write(dir / "screenshot-2-annotated.webp", webp_of(pattern(12, 12)));
  write(dir / "screenshot-3.webp", webp_of(pattern(8, 6)));
  write(dir / "notes.txt", "not a screenshot");

  captures::send_thumb(app(), 2);  // no thumbnail yet
  EXPECT_TRUE(outbox().empty());

  captures::send_list(app());
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  auto items = Json::parse(queued[0])["items"];
  ASSERT_EQ(items.size(), 3u);
  std::map<std::uint32_t, std::pair<int, int>> sizes;
  for (std::size_t i = 0; i < items.size(); ++i) {
    sizes[items[i]["id"]] = {items[i]["width"], items[i]["height"]};
    if (i > 0) {  // newest first; equal seconds: the higher id first
      const auto &a = items[i - 1], &b = items[i];
      EXPECT_TRUE(a["at"] > b["at"] || (a["at"] == b["at"] && a["id"] > b["id"])) << items.dump();
    }
  }
  EXPECT_EQ(sizes[1], std::make_pair(40, 30));
  EXPECT_EQ(sizes[2], std::make_pair(20, 10));  // the original's size, not the annotation's

  // Listing made the thumbnails; the phone gets one file's bytes as they are.
  captures::send_thumb(app(), 2);
  queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  auto thumb = Json::parse(queued[0]);
  EXPECT_EQ(thumb["t"], "capture_thumb");
  EXPECT_EQ(thumb["id"], 2);
  EXPECT_EQ(thumb["b64"], util::base64_encode(read(dir / "screenshot-2-thumb.webp")));

  captures::delete_item(app(), 2);
  EXPECT_FALSE(fs::exists(dir / "screenshot-2.webp"));
  EXPECT_FALSE(fs::exists(dir / "screenshot-2-thumb.webp"));
  EXPECT_FALSE(fs::exists(dir / "screenshot-2-annotated.webp"));
  auto left = listed<std::uint32_t>();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{1, 3}));
  // Deleting what is gone still answers the list.
  captures::delete_item(app(), 2);
  EXPECT_EQ(listed<std::uint32_t>().size(), 2u);
}

TEST_F(PhoneBrowsing, ACopyPutsAPngOfThePictureOnThePasteboard) {
  const fs::path dir = active_prompt();
  write(dir / "screenshot-1.webp", webp_of(pattern(40, 30)));
  write(dir / "screenshot-2.webp", webp_of(pattern(20, 10)));
  write(dir / "screenshot-2-annotated.webp", webp_of(pattern(12, 12, 9)));
  write(dir / "screenshot-3.webp", "not a picture");

  struct Row {
    std::uint32_t id;
    image::Size size;
  };
  for (const Row& row : {Row{1, {40, 30}}, Row{2, {12, 12}}}) {
    captures::copy_to_clipboard(app(), row.id);
    auto items = platform::pasteboard().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, platform::PasteboardItem::Kind::Png);
    EXPECT_EQ(image::sniff(items[0].data), image::Format::Png);
    auto png = image::decode_sniffed(items[0].data);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ((image::Size{png->width, png->height}), row.size) << row.id;
  }
  EXPECT_EQ(*image::decode_sniffed(platform::pasteboard().items()[0].data),
            *image::decode_sniffed(png_of(pattern(12, 12, 9))));
  EXPECT_TRUE(outbox().empty());

  // A screenshot deleted meanwhile is the only failure the phone hears of.
  captures::copy_to_clipboard(app(), 7);
  EXPECT_EQ(outbox(), std::vector<std::string>{R"({"t":"notice","code":"capture_missing"})"});

  testing::internal::CaptureStderr();
  captures::copy_to_clipboard(app(), 3);
  platform::testing::pasteboard::refuse_next_write();
  captures::copy_to_clipboard(app(), 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("remote/captures: clipboard failed: decode"), std::string::npos) << log;
  EXPECT_NE(log.find("remote/captures: clipboard failed: pasteboard write refused"), std::string::npos) << log;
  EXPECT_TRUE(outbox().empty());
}

TEST_F(PhoneBrowsing, TheHistoryListsSpokenTextsNewestFirstAndDeletesOnlyPlainIds) {
  const std::vector<float> second(16000, 0.1f);
  for (std::string text : {"alpha", "beta", "gamma", "  \n "})
    ASSERT_TRUE(recordings::index::save_dictation(app(), second, 16000, text, text, std::nullopt, std::nullopt, "m", "local"));
  // Times: alpha 100, beta and gamma 200 (a tie), the blank one newest.
  const fs::path index = content_root() / "recordings" / std::string(recordings::index::kIndexName);
  Json doc = Json::parse(read(index));
  std::map<std::string, std::uint64_t> times = {{"alpha", 100}, {"beta", 200}, {"gamma", 200}};
  std::string blank_id;
  for (auto& item : doc["items"]) {
    const std::string id = item["id"];
    item["created_at"] = times.contains(id) ? times[id] : 300;
    if (!times.contains(id)) blank_id = id;
  }
  write(index, doc.dump());
  ASSERT_FALSE(blank_id.empty());

  transcripts::send_list(app());
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(Json::parse(queued[0]),
            Json::parse(R"({"t":"transcripts","items":[{"id":"gamma","text":"gamma","at":200,"ms":1000},
                            {"id":"beta","text":"beta","at":200,"ms":1000},
                            {"id":"alpha","text":"alpha","at":100,"ms":1000}]})"));

  // Ids that could reach outside one entry are refused before the library.
  write(content_root() / "x.wav", "decoy");
  const Json before = Json::parse(read(index));
  testing::internal::CaptureStderr();
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", "", "..", "x\n", std::string("a\0b", 3), "nope"}) {
    transcripts::delete_item(app(), id);
    EXPECT_EQ(listed<std::string>(), (std::vector<std::string>{"gamma", "beta", "alpha"})) << util::debug_quote(id);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Json::parse(read(index)), before);
  EXPECT_TRUE(fs::exists(content_root() / "x.wav"));
  EXPECT_NE(log.find(R"(remote/transcripts: delete "../x": invalid id)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(remote/transcripts: delete "nope": recording not found)"), std::string::npos) << log;
  EXPECT_EQ(count_events("recordings://changed"), 4u);  // only the four saves

  transcripts::delete_item(app(), "beta");
  EXPECT_EQ(listed<std::string>(), (std::vector<std::string>{"gamma", "alpha"}));
  transcripts::delete_item(app(), blank_id);  // unlisted, still deletable
  EXPECT_EQ(recordings::commands::recordings_list(app())->size(), 2u);
}
