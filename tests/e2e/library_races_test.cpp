// Two clients of the real program at once, as a user who pastes images or
// takes screenshots while the front end promotes the draft or deletes the
// active prompt: nothing an import answered with an id is lost or found
// twice, a captured picture and its token stay together, a promotion happens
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

#include "framework/config.hpp"
#include "media/image/image.hpp"
#include "modules/capture/screenshot_capture/capture.hpp"
#include "modules/library/prompt/text.hpp"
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

// One capture: the width of the region picked for it (its picture's
// identity) and what it answered.
struct Capture {
  uint32_t width = 0;
  Json reply;
};

// A stored original and the text that lives beside it.
struct Placed {
  fs::path text;
  uint32_t id = 0;
};

// The program with onboarding finished and the screenshot tool's stand-in
// beside it, and a second connection for the captures.
class CaptureRaces : public ProgramSocketTest {
 protected:
  void SetUp() override {
    const fs::path data = home_.root() / "data" / std::string(fw::APP_IDENTIFIER);
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarded": true})";
    ::unsetenv("KORVALE_SCREENCAPTURE");
    start();
    auto c = SocketClient::connect();
    ASSERT_TRUE(c);
    capturer_.emplace(std::move(*c));
  }

  fs::path docs() const { return home_.root() / "Documents" / "korvale"; }

  // One capture on the capturer's connection, with a region of its own
  // width; `sent` is set once it has gone out.
  Capture capture(std::atomic<bool>& sent) {
    Capture c;
    c.width = next_width_++;
    const int pick = ++capturer_id_;
    capturer_->send(Json{{"id", pick}, {"platform", "screencapture"}, {"args", {{"region", {0, 0, c.width, 20}}}}});
    auto set = capturer_->next_matching("id", pick);
    EXPECT_TRUE(set && set->contains("ok")) << (set ? set->dump() : "no reply");
    const int id = ++capturer_id_;
    capturer_->send(command_msg(id, "screenshot_capture"));
    sent = true;
    auto reply = capturer_->next_matching("id", id, std::chrono::seconds(30));
    c.reply = reply ? *reply : Json{{"error", "no reply"}};
    return c;
  }

  // Every original under the content root by its picture's width, and every
  // text's tokens against the originals beside it: each token names one
  // stored there (and is written once), and no temporary capture is left.
  std::map<uint32_t, std::vector<Placed>> pictures_checking_tokens(int round) {
    std::map<uint32_t, std::vector<Placed>> out;
    std::vector<std::pair<fs::path, fs::path>> places{{docs() / "draft" / "draft.md", docs() / "draft" / "screenshots"}};
    std::error_code ec;
    for (const auto& p : fs::directory_iterator(docs() / "prompts", ec))
      places.emplace_back(p.path() / "prompt.md", p.path() / "screenshots");
    for (const auto& [text, folder] : places) {
      std::set<uint32_t> stored;
      for (const auto& f : fs::directory_iterator(folder, ec)) {
        const std::string name = f.path().filename().string();
        EXPECT_FALSE(name.starts_with("tmp-capture-")) << "round " << round << ": " << f.path();
        auto id = screenshot::paths::parse_id(name);
        if (!id) continue;
        stored.insert(*id);
        auto size = image::file_header_size(f.path());
        EXPECT_TRUE(size) << f.path();
        if (size) out[size->width].push_back(Placed{text, *id});
      }
      const auto tokens = prompt::token_numbers(slurp(text));
      EXPECT_EQ(std::set<uint32_t>(tokens.begin(), tokens.end()).size(), tokens.size())
          << "round " << round << ": a token written twice in " << text;
      for (uint32_t t : tokens)
        EXPECT_TRUE(stored.contains(t)) << "round " << round << ": @screenshot-" << t << " of " << text
                                        << " names no picture beside it";
    }
    return out;
  }

  std::optional<SocketClient> capturer_;
  int capturer_id_ = 2000;
  uint32_t next_width_ = 20;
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

TEST_F(CaptureRaces, CapturesIntoTheDraftRacingPromotionsKeepEachPictureWithItsToken) {
  // How long one capture takes here, unraced: the promotions below go out
  // at points spread over that time.
  ASSERT_TRUE(call(command_msg(++id_, "prompts_clear_active")).contains("ok"));
  std::atomic<bool> warm_sent{false};
  const auto warm_start = std::chrono::steady_clock::now();
  Capture warm = capture(warm_sent);
  const auto span = std::chrono::steady_clock::now() - warm_start;
  ASSERT_TRUE(warm.reply.contains("ok")) << warm.reply.dump();
  ASSERT_TRUE(call(command_msg(++id_, "draft_clear")).contains("ok"));

  std::vector<Capture> all;
  for (int round = 0; round < kRounds; ++round) {
    // No prompt active: the capture goes to the draft (unless the promotion,
    // which makes its prompt active, comes before the capture looks).
    ASSERT_TRUE(call(command_msg(++id_, "prompts_clear_active")).contains("ok"));
    // Text for the promotion, kept behind what the draft holds (a capture of
    // the round before may have landed in the draft made anew).
    Json draft = call(command_msg(++id_, "draft_load"));
    ASSERT_TRUE(draft.contains("ok")) << draft.dump();
    const std::string text = draft["ok"]["text"].get<std::string>() + "Round " + std::to_string(round) + "\n";
    ASSERT_TRUE(call(command_msg(++id_, "draft_save", {{"text", text}})).contains("ok"));
    // The promotion goes out a varying while after the capture (from at once
    // to a little over a capture's time, in 25 steps), so it meets each stage
    // of one: before the tool, while the tool is open, while the picture and
    // its token are stored, after.
    std::atomic<bool> sent{false};
    Capture c;
    std::thread capturer([&] { c = capture(sent); });
    while (!sent.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(span * (round % 25) / 20);
    Json promotion = call(command_msg(++id_, "prompts_promote_draft"));
    capturer.join();
    EXPECT_TRUE(promotion.contains("ok")) << "round " << round << ": " << promotion.dump();
    all.push_back(std::move(c));

    // A capture stored its picture once, wherever a promotion took it, and
    // one stored into the draft has its token beside it; or it said that a
    // promotion took the picture, and nothing of it is left.
    const auto found = pictures_checking_tokens(round);
    for (const auto& one : all) {
      const auto at = found.find(one.width);
      const std::vector<Placed> none;
      const std::vector<Placed>& places = at == found.end() ? none : at->second;
      if (!one.reply.contains("ok")) {
        EXPECT_EQ(one.reply.value("error", std::string()), screenshot::capture::FOLDER_REMOVED)
            << "round " << round << ": " << one.reply.dump();
        EXPECT_TRUE(places.empty()) << "round " << round << ": a refused capture left its picture";
        continue;
      }
      ASSERT_EQ(places.size(), 1u) << "round " << round << ": the picture of " << one.reply.dump();
      if (one.reply["ok"]["path"].get<std::string>().find("/draft/") == std::string::npos) continue;  // into a prompt: no token
      const auto tokens = prompt::token_numbers(slurp(places[0].text));
      EXPECT_NE(std::find(tokens.begin(), tokens.end(), places[0].id), tokens.end())
          << "round " << round << ": the picture of " << one.reply.dump() << " lies beside " << places[0].text
          << " without its token";
    }
    if (HasFailure()) break;
  }
  // Not every capture met a promotion that took its picture.
  EXPECT_GT(std::count_if(all.begin(), all.end(), [](const Capture& c) { return c.reply.contains("ok"); }), 0);
}
