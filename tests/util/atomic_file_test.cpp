#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"
#include "util/staged_file.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
bool any_partial(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().string().ends_with(".partial")) return true;
  return false;
}
}  // namespace

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoSibling) {
  testsupport::TempHome home;
  auto target = home.root() / "tasks.json";
  ASSERT_TRUE(util::atomic_write(target, "old"));
  ASSERT_TRUE(util::atomic_write(target, "new contents"));
  EXPECT_EQ(slurp(target), "new contents");
  EXPECT_FALSE(any_partial(home.root()));
  EXPECT_EQ(util::partial_path(target), home.root() / "tasks.json.partial");
}

TEST(AtomicWrite, AFailedRenameLeavesThePreviousFileUntouched) {
  testsupport::TempHome home;
  // The target is a non-empty folder: the rename step must fail.
  auto target = home.root() / "settings.json";
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "previous";
  auto r = util::atomic_write(target, "replacement");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("rename: ")) << r.error();
  EXPECT_EQ(slurp(target / "keep.txt"), "previous");
  EXPECT_FALSE(any_partial(home.root()));
}

TEST(AtomicWrite, AcrossFilesystemsTheRenameFailsAndTheOldBytesStay) {
  testsupport::TempHome home;
  struct stat a{}, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(home.root().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  auto target = home.root() / "board.json";
  ASSERT_TRUE(util::atomic_write(target, "byte-identical"));
  auto elsewhere = fs::path("/dev/shm") / (home.root().filename().string() + ".partial");
  auto r = util::atomic_write(target, "lost", elsewhere);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("rename: "));
  EXPECT_EQ(slurp(target), "byte-identical");
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(AtomicWrite, AMissingFolderIsAWriteError) {
  testsupport::TempHome home;
  auto r = util::atomic_write(home.root() / "nope" / "x.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "write: No such file or directory");
}

// The three sibling shapes, and which names count as a target's sibling.
TEST(PartialSiblings, NamesAndTheirMatches) {
  const fs::path target = "/x/meta.json";
  EXPECT_EQ(util::partial_path(target), "/x/meta.json.partial");
  const std::string unique = util::unique_partial_path(target).filename().string();
  const std::string stem = util::stem_partial_path(target).filename().string();
  EXPECT_TRUE(unique.starts_with("meta.json.") && unique.ends_with(".partial")) << unique;
  EXPECT_TRUE(stem.starts_with("meta.") && !stem.starts_with("meta.json") && stem.ends_with(".partial")) << stem;
  EXPECT_NE(util::unique_partial_path(target), util::unique_partial_path(target));

  const std::string uuid = "0b5c2d1e-1111-4222-8333-944445555666";
  struct Case {
    std::string name, pattern;
    bool ours;
  } cases[] = {
      {"meta.json.partial", "meta.json", true},
      {"meta.json." + uuid + ".partial", "meta.json", true},
      {"meta." + uuid + ".partial", "meta.json", true},
      {unique, "meta.json", true},
      {stem, "meta.json", true},
      {"v12." + uuid + ".partial", "v*.json", true},
      {"screenshot-3.webp.partial", "*.webp", true},
      {".library.json.partial", ".library.json", true},
      {"start-00ff.wav." + uuid + ".partial", "*.wav", true},
      {"other.json.partial", "meta.json", false},         // another target
      {"meta.json.1234.partial", "meta.json", false},     // not a UUID
      {"meta.json.0B5C2D1E-1111-4222-8333-944445555666.partial", "meta.json", false},  // not our spelling
      {"meta.json.partial.keep", "meta.json", false},
      {"meta.json.partial", "*.webp", false},
      {".partial", "*", false},
      {"." + uuid + ".partial", "*", true},  // the fixed sibling of a file named ".<uuid>"
      {"x.partial", "*", true},
  };
  for (const auto& c : cases) EXPECT_EQ(util::is_partial_sibling(c.name, c.pattern), c.ours) << c.name << " ~ " << c.pattern;
}

// Only regular files that are siblings of the set's targets go, down to the
// set's depth; links, folders and everything else stay.
TEST(PartialSiblings, TheSweepRemovesOnlyWhatIsOurs) {
  testsupport::TempHome home;
  const fs::path root = home.root() / "boards";
  auto put = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  const std::vector<fs::path> ours = {util::stem_partial_path(root / "b1" / "board.json"),
                                      util::partial_path(root / "b1" / "meta.json"),
                                      util::stem_partial_path(root / "b1" / "history" / "v3.json")};
  const std::vector<fs::path> kept = {root / "b1" / "board.json", root / "b1" / "notes.txt.partial",
                                      root / "b1" / "board.json.partial.keep",
                                      // below the set's depth
                                      util::partial_path(root / "b1" / "history" / "deeper" / "v1.json")};
  for (const auto& p : ours) put(p);
  for (const auto& p : kept) put(p);
  fs::create_directories(root / "b1" / "index.json.partial");  // a folder
  put(home.root() / "elsewhere.json");
  fs::create_symlink(home.root() / "elsewhere.json", util::partial_path(root / "b1" / "board.json"));
  fs::create_directory_symlink(home.root(), root / "link");  // never followed
  put(util::partial_path(home.root() / "board.json"));

  EXPECT_EQ(util::sweep_partials({root, {"*.json"}, 2}), ours.size());
  for (const auto& p : ours) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(root / "b1" / "index.json.partial"));
  EXPECT_TRUE(fs::is_symlink(util::partial_path(root / "b1" / "board.json")));
  EXPECT_TRUE(fs::exists(util::partial_path(home.root() / "board.json")));
  EXPECT_EQ(util::sweep_partials({home.root() / "missing", {"*"}}), 0u);
}

TEST(StagedFile, NothingChangesUntilTheCommitAndADroppedOneLeavesNoSibling) {
  testsupport::TempHome home;
  const auto target = home.root() / "board.json";
  ASSERT_TRUE(util::atomic_write(target, "old"));
  const auto partial = util::stem_partial_path(target);
  {
    auto staged = util::StagedFile::stage(target, partial, "dropped");
    ASSERT_TRUE(staged);
    EXPECT_EQ(slurp(partial), "dropped");
    ASSERT_TRUE(staged->sync());
    EXPECT_EQ(slurp(target), "old");
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_FALSE(any_partial(home.root()));

  auto staged = util::StagedFile::stage(target, partial, "new");
  ASSERT_TRUE(staged);
  auto early = staged->commit();  // not flushed yet: refused, and nothing moves
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().starts_with("rename: ")) << early.error();
  EXPECT_EQ(slurp(target), "old");
  EXPECT_FALSE(any_partial(home.root()));

  staged = util::StagedFile::stage(target, partial, "new");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->sync());
  ASSERT_TRUE(staged->commit());
  EXPECT_TRUE(util::sync_folder(home.root()));
  EXPECT_EQ(slurp(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, staged->inode());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(any_partial(home.root()));
  EXPECT_FALSE(util::sync_folder(home.root() / "missing"));
}
