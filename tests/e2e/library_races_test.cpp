// Two clients of the real program at once, as a user who pastes images while
// the front end promotes the draft or deletes the active prompt: nothing an
// import answered with an id is lost or found twice, a promotion happens
// whole or not at all, and a deleted prompt never comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/image/image.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "support/images.hpp"
#include "support/socket_fixture.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 50;
constexpr int kImportsPerRound = 4;

// One import: what it answered, and where its event said the image went.
struct Import {
  uint32_t width = 0;  // the image's identity: every image has its own width
  Json reply;
  std::vector<std::string> paths;  // from the import events before the reply
};

// The originals of every screenshot folder under the content root (the
// draft's and every prompt's), by image width: how often each width is found.
std::map<uint32_t, int> widths_on_disk(const fs::path& docs) {
  std::map<uint32_t, int> out;
  std::vector<fs::path> folders{docs / "draft" / "screenshots"};
  std::error_code ec;
  for (const auto& p : fs::directory_iterator(docs / "prompts", ec)) folders.push_back(p.path() / "screenshots");
  for (const auto& folder : folders) {
    for (const auto& f : fs::directory_iterator(folder, ec)) {
      if (!screenshot::paths::parse_id(f.path().filename().string())) continue;
      auto size = image::file_header_size(f.path());
      EXPECT_TRUE(size) << f.path();
      if (size) ++out[size->width];
    }
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LibraryRaces : public ProgramSocketTest {
 protected:
  void SetUp() override {
    ProgramSocketTest::SetUp();
    auto c = SocketClient::connect();
    ASSERT_TRUE(c);
    importer_.emplace(std::move(*c));
    ASSERT_TRUE(importer_->send(
        Json{{"id", 1}, {"subscribe", Json::array({"screenshot://imported", "draft://screenshot-added"})}}));
    ASSERT_TRUE(importer_->next_matching("id", 1));
  }

  fs::path docs() const { return home_.root() / "Documents" / "korvale"; }

  // A PNG of its own width.
  std::string next_image_b64(uint32_t* width) {
    *width = next_width_++;
    return util::base64_encode(png_of(solid(*width, 3, uint8_t(*width), 40, 90)));
  }

  // Imports one image after another on the importer's connection, each sent
  // once the one before was answered; `answered` counts the replies so far.
  std::vector<Import> import_in_turn(int n, const Json& source, std::atomic<int>& answered) {
    std::vector<Import> out;
    for (int i = 0; i < n; ++i) {
      Import im;
      const std::string b64 = next_image_b64(&im.width);
      Json args{{"items", Json::array({Json{{"b64", b64}, {"mime", "image/png"}}})}};
      if (!source.is_null()) args["source"] = source;
      const int id = ++importer_id_;
      importer_->send(command_msg(id, "screenshot_import_bytes", args));
      for (;;) {
        auto m = importer_->next(std::chrono::seconds(30));
        if (!m) {
          im.reply = Json{{"error", "no reply"}};
          break;
        }
        if (m->contains("event")) {
          im.paths.push_back((*m)["payload"]["path"].get<std::string>());
          continue;
        }
        if (m->value("id", -1) == id) {
          im.reply = *m;
          break;
        }
      }
      out.push_back(std::move(im));
      ++answered;
    }
    return out;
  }

  // Waits (briefly: the imports are cheap) until `answered` reaches `n`.
  static void await_answers(const std::atomic<int>& answered, int n) {
    while (answered.load() < n) std::this_thread::yield();
  }

  // Every answered import has exactly one image of its width on disk, unless
  // `gone` says it went with a removed folder (then none); a refused import
  // has none. An answer is either one id or an error, never an empty list.
  void expect_each_in_one_place(const std::vector<Import>& all, const std::function<bool(const Import&)>& gone) {
    const auto found = widths_on_disk(docs());
    for (const auto& im : all) {
      const int count = found.contains(im.width) ? found.at(im.width) : 0;
      if (im.reply.contains("ok")) {
        ASSERT_EQ(im.reply["ok"].size(), 1u) << "an import answered " << im.reply.dump();
        EXPECT_EQ(count, gone(im) ? 0 : 1) << "image of width " << im.width << " answered " << im.reply.dump()
                                            << " at " << (im.paths.empty() ? "?" : im.paths[0]);
      } else {
        EXPECT_TRUE(im.reply.contains("error")) << im.reply.dump();
        EXPECT_NE(im.reply["error"], "no reply");
        EXPECT_EQ(count, 0) << "a refused import left its image: " << im.reply.dump();
      }
    }
  }

  std::optional<SocketClient> importer_;
  int importer_id_ = 1000;
  uint32_t next_width_ = 5;
  int id_ = 10;
};

}  // namespace

TEST_F(LibraryRaces, APromotionAmongDraftImportsMovesWhatItFindsAndLosesNothing) {
  std::vector<Import> all;
  int promoted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = "Round " + std::to_string(round) + "\n";
    ASSERT_TRUE(call(command_msg(++id_, "draft_save", {{"text", text}})).contains("ok"));
    // One image already in the draft before the race.
    std::atomic<int> none{0};
    auto first = import_in_turn(1, "draft", none);
    ASSERT_TRUE(first[0].reply.contains("ok")) << first[0].reply.dump();
    const uint32_t seed_width = first[0].width;
    all.push_back(first[0]);

    // The imports run on their own connection; the promotion goes out after
    // a varying number of them has been answered, so it meets each stage.
    std::atomic<int> answered{0};
    std::vector<Import> batch;
    std::thread importer([&] { batch = import_in_turn(kImportsPerRound, "draft", answered); });
    await_answers(answered, round % kImportsPerRound);
    Json promotion = call(command_msg(++id_, "prompts_promote_draft"));
    importer.join();
    for (auto& im : batch) all.push_back(im);

    if (promotion.contains("ok")) {
      // Whole: the body is the draft's text, the image that was there before
      // the race moved with it, and the draft no longer holds it.
      ++promoted;
      const std::string id = promotion["ok"]["id"];
      EXPECT_EQ(slurp(docs() / "prompts" / id / "prompt.md"), text);
      const auto found = widths_on_disk(docs());
      EXPECT_EQ(found.contains(seed_width) ? found.at(seed_width) : 0, 1);
      bool in_prompt = false;
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(docs() / "prompts" / id / "screenshots", ec))
        if (auto size = image::file_header_size(f.path()); size && size->width == seed_width) in_prompt = true;
      EXPECT_TRUE(in_prompt) << "round " << round;
    } else {
      // Not at all: the draft as it was (its text, its image).
      ADD_FAILURE() << "round " << round << ": " << promotion.dump();
      Json draft = call(command_msg(++id_, "draft_load"));
      EXPECT_EQ(draft["ok"]["text"], text);
    }
    // A promotion never leaves a half-removed draft or prompt behind.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(docs(), ec))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    expect_each_in_one_place(all, [](const Import&) { return false; });
    if (HasFailure()) break;
  }
  EXPECT_EQ(promoted, kRounds);
}

TEST_F(LibraryRaces, AnImportRacingTheDeletionOfTheActivePromptNeverBringsItBack) {
  std::vector<Import> all;
  std::set<std::string> deleted;
  for (int round = 0; round < kRounds; ++round) {
    Json created = call(command_msg(++id_, "prompts_create"));
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];

    std::atomic<int> answered{0};
    std::vector<Import> batch;
    std::thread importer([&] { batch = import_in_turn(kImportsPerRound, nullptr, answered); });
    await_answers(answered, round % kImportsPerRound);
    Json removed = call(command_msg(++id_, "prompts_delete", {{"id", id}}));
    importer.join();
    EXPECT_TRUE(removed.contains("ok")) << removed.dump();
    deleted.insert(id);
    for (auto& im : batch) all.push_back(im);

    EXPECT_FALSE(fs::exists(docs() / "prompts" / id)) << "round " << round << ": the deleted prompt's folder is back";
    Json list = call(command_msg(++id_, "prompts_list"));
    ASSERT_TRUE(list.contains("ok")) << list.dump();
    for (const auto& row : list["ok"])
      EXPECT_FALSE(deleted.contains(row["id"].get<std::string>())) << "round " << round << ": " << row.dump();
    // What went into a deleted prompt went with it; everything else stays.
    expect_each_in_one_place(all, [&](const Import& im) {
      for (const auto& d : deleted)
        if (!im.paths.empty() && im.paths[0].find("/prompts/" + d + "/") != std::string::npos) return true;
      return false;
    });
    if (HasFailure()) break;
  }
}
