#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"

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
