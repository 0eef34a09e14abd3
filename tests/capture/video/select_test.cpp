// Kept-frame names, the average hash, the three strategies and the kept listing.
#include <gtest/gtest.h>

#include <cmath>

#include "media/frame_dedup/codec.hpp"
#include "media/frame_dedup/hash.hpp"
#include "media/frame_dedup/io.hpp"
#include "media/frame_dedup/select.hpp"
#include "support/images.hpp"
#include "support/temp_home.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::frame_dedup;
using namespace korvale::videotest;

TEST(KeptNames, TimesToNames) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "frame-00-00.webp"},        {61.5f, "frame-01-01-c50.webp"},   {3725.25f, "frame-01-02-05-c25.webp"},
      {-3.0f, "frame-00-00.webp"},       {59.999f, "frame-01-00.webp"},     {3599.996f, "frame-01-00-00.webp"},
      {0.25f, "frame-00-00-c25.webp"},   {1.0f / 3.0f, "frame-00-00-c33.webp"}, {2.0f / 3.0f, "frame-00-00-c67.webp"},
      {NAN, "frame-00-00.webp"},         {4.0e6f, "frame-1111-06-40.webp"},  {INFINITY, "frame-51240955760304-18-36-c15.webp"},
  };
  for (auto [t, name] : cases) EXPECT_EQ(codec::timestamp_filename(t), name) << t;
}

TEST(KeptNames, NamesToTimes) {
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"frame-01-01-c50.webp", 61.5f}, {"frame-01-02-c+5.webp", 62.05f}, {"frame-01-02-03.webp", 3723.0f},
      {"frame-1-2.webp", 62.0f},       {"frame-00-99.webp", 99.0f},      {"frame-01-02", 62.0f},
      {"frame-01-02-c.webp", {}},      {"frame-01.webp", {}},            {"frame-1-2-3-4.webp", {}},
      {"frame-01-0x.webp", {}},        {"frames-01-02.webp", {}},        {"frame-01-02.png", {}},
      {"frame-", {}},                  {"frame-00-70.webp", 70.0f},      {"frame-00-9z.webp", {}},
  };
  for (auto [name, t] : cases) EXPECT_EQ(codec::parse_timestamp_from_name(name), t) << name;
}

TEST(AverageHash, KnownImages) {
  EXPECT_EQ(*hash::ahash_of(testsupport::solid(40, 30, 90, 20, 200)), 0u);
  platform::Image halves = testsupport::solid(8, 8, 0, 0, 0);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 4; x < 8; ++x)
      for (int c = 0; c < 3; ++c) halves.rgba[(y * 8 + x) * 4 + c] = 255;
  EXPECT_EQ(*hash::ahash_of(halves), 0xF0F0F0F0F0F0F0F0ull);
  testsupport::TempHome home;
  spit(home.root() / "bad.webp", "nope");
  auto bad = hash::compute_ahash(home.root() / "bad.webp");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("open " + (home.root() / "bad.webp").string() + ": "));
}

TEST(Selection, SpeechAwarePositions) {
  // Hashes far apart (≥ 10 bits) stand for picture changes.
  const uint64_t A = 0, B = 0xFFFFull, C = 0xFFFF0000ull;
  struct Case {
    const char* name;
    std::vector<uint64_t> hashes;
    select::Segments segments;
    uint64_t max_kept;
    float fps;
    std::vector<size_t> kept;
  };
  const Case cases[] = {
      {"reversed segment", std::vector<uint64_t>(8, A), {{2.0f, 1.0f}}, 12, 1.0f, {0, 2, 7}},
      {"anchor beyond the end", std::vector<uint64_t>(5, A), {{30.0f, 31.0f}}, 12, 1.0f, {0, 4}},
      {"speech keeps changes and anchors", {A, A, B, A, C, A, A, A}, {{1.0f, 4.0f}}, 1, 1.0f, {0, 1, 2, 3, 4, 5, 7}},
      {"fill by distance", {A, B, A, A, A, A, B, A, A, A, A, A}, {}, 4, 1.0f, {0, 2, 6, 11}},
      {"tie goes to the earlier candidate", {A, A, B, B, C, C, C}, {}, 3, 1.0f, {0, 2, 6}},
      {"empty", {}, {{0.0f, 1.0f}}, 12, 1.0f, {}},
      {"single", {A}, {{0.0f, 1.0f}}, 12, 1.0f, {0}},
      {"zero fps counts as one", std::vector<uint64_t>(4, A), {{1.0f, 1.0f}}, 12, 0.0f, {0, 1, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select::select_positions(c.hashes, c.segments, 10, c.max_kept, c.fps), c.kept) << c.name;
}

class Strategies : public ::testing::Test {
 protected:
  testsupport::TempHome home_;
  fs::path kept() const { return home_.root() / "kept"; }
  fs::path frame(const std::string& name, const platform::Image& img) {
    spit(home_.root() / "raw" / name, testsupport::webp_of(img));
    return home_.root() / "raw" / name;
  }
  static std::vector<std::string> names(const std::vector<KeptFrame>& frames) {
    std::vector<std::string> out;
    for (auto& f : frames) out.push_back(f.path.filename().string());
    return out;
  }
};

TEST_F(Strategies, HashDedupKeepsChangesGapsAndEnds) {
  const fs::path still = frame("frame-0001.webp", testsupport::pattern(32, 24));
  spit(kept() / "frame-09-09.webp", "old");
  spit(kept() / "keep.txt", "other");
  auto r = dedup::dedup_by_phash(std::vector<fs::path>(45, still), 10, 20, kept(), 1.0f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"frame-00-00.webp", "frame-00-20.webp", "frame-00-40.webp", "frame-00-44.webp"}));
  EXPECT_EQ(names_in(kept()), (std::vector<std::string>{"frame-00-00.webp", "frame-00-20.webp", "frame-00-40.webp",
                                                         "frame-00-44.webp", "keep.txt"}));
  EXPECT_FLOAT_EQ((*r)[3].timestamp_s, 44.0f);

  auto all = keep_all::keep_all_frames({still, still, still}, kept(), 3.0f);
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), (std::vector<std::string>{"frame-00-00.webp", "frame-00-00-c33.webp", "frame-00-00-c67.webp"}));
  for (auto* empty : {&dedup::dedup_by_phash}) EXPECT_TRUE((*empty)({}, 10, 20, kept(), 1.0f)->empty());
  EXPECT_TRUE(select::select_frames({}, {{0, 1}}, 10, 12, kept(), 1.0f)->empty());
  EXPECT_TRUE(names_in(kept()) == std::vector<std::string>{"keep.txt"});
}

TEST_F(Strategies, AnUnreadableFrameStopsSelection) {
  const fs::path good = frame("frame-0001.webp", testsupport::pattern(8, 8));
  spit(home_.root() / "raw" / "frame-0002.webp", "broken");
  auto r = select::select_frames({good, home_.root() / "raw" / "frame-0002.webp"}, {{0, 1}}, 10, 12, kept(), 1.0f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("open ")) << r.error();
}

TEST(KeptListing, TimeOrderThenOthersByPath) {
  testsupport::TempHome home;
  const fs::path dir = home.root() / "kept";
  for (auto n : {"frame-00-10.webp", "frame-00-02-c50.webp", "frame-00-02.webp", "frame-00-9z.webp", "frame-01-00.webp",
                 "frame-00-70.webp", "frame-a.webp", "notes.webp", "frame-00-01.png"})
    spit(dir / n, "x");
  auto list = io::list_kept(dir);
  ASSERT_TRUE(list);
  std::vector<std::string> got;
  for (auto& p : *list) got.push_back(p.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"frame-00-02.webp", "frame-00-02-c50.webp", "frame-00-10.webp",
                                           "frame-01-00.webp", "frame-00-70.webp", "frame-00-9z.webp", "frame-a.webp"}));
  EXPECT_TRUE(io::list_kept(home.root() / "missing")->empty());
}
