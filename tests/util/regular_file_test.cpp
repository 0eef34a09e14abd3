// Store files are opened only as regular files: whatever else sits in a
// file's place is refused at once, never waited on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_home.hpp"
#include "util/regular_file.hpp"
#include "util/text_file.hpp"

using namespace korvale;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path make_socket(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  return p;
}

}  // namespace

TEST(RegularFile, AnythingButARegularFileIsRefusedAtOnce) {
  testsupport::TempHome home;
  const fs::path dir = home.root();
  std::ofstream(dir / "plain") << "text";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  make_socket(dir / "sock");
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    fs::path path;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {"regular file, read", dir / "plain", O_RDONLY, 0},
      {"regular file, write", dir / "plain", O_WRONLY, 0},
      {"a new file", dir / "new", O_WRONLY | O_CREAT, 0},
      {"FIFO without a writer, read", dir / "fifo", O_RDONLY, util::kNotRegular},
      {"FIFO without a reader, write", dir / "fifo", O_WRONLY | O_TRUNC, util::kNotRegular},
      {"character device", "/dev/null", O_RDONLY, util::kNotRegular},
      {"socket", dir / "sock", O_RDONLY, util::kNotRegular},
      {"folder", dir / "folder", O_RDONLY, EISDIR},
      {"missing", dir / "missing", O_RDONLY, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    auto fd = util::open_regular(c.path, c.flags, 0600);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    if (c.error == 0) {
      ASSERT_TRUE(fd.has_value()) << util::open_error_text(fd.error());
      // Handed back in blocking mode.
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    } else {
      ASSERT_FALSE(fd.has_value());
      EXPECT_EQ(fd.error(), c.error) << util::open_error_text(fd.error());
    }
  }
  EXPECT_EQ(util::open_error_text(util::kNotRegular), "not a regular file");

  // The readers built on it answer at once as well.
  EXPECT_EQ(util::read_regular(dir / "plain").value_or(""), "text");
  EXPECT_EQ(util::read_regular(dir / "fifo").error(), util::kNotRegular);
  auto doc = util::read_text_document(dir / "fifo", "prompt");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error(), "read prompt: not a regular file");
  EXPECT_EQ(util::read_text_document(dir / "missing", "prompt").value_or("x"), "");
}

// A writer's own staging file is made afresh whatever stands at its name:
// nothing is opened through it, so nothing blocks and nothing behind a link
// or a second hard link is written; only a folder with entries stays.
TEST(RegularFile, AStagingFileIsMadeAfreshWhateverStandsAtItsName) {
  testsupport::TempHome home;
  const fs::path dir = home.root();
  const fs::path other = dir / "other";
  std::ofstream(other) << "keep";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int error;  // 0: made
  } cases[] = {
      {"nothing", [](const fs::path&) {}, 0},
      {"a stale file", [](const fs::path& p) { std::ofstream(p) << "stale"; }, 0},
      {"a second hard link", [&](const fs::path& p) { fs::create_hard_link(other, p); }, 0},
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(other, p); }, 0},
      {"a link to a FIFO", [&](const fs::path& p) { fs::create_symlink(dir / "fifo", p); }, 0},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0},
      {"a socket", [](const fs::path& p) { make_socket(p); }, 0},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }, 0},
      {"a folder with entries",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inside") << "x";
       },
       util::kNotRegular},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / ("staged-" + std::to_string(n++) + ".partial");
    c.make(p);
    const auto began = std::chrono::steady_clock::now();
    auto fd = util::create_fresh(p, 0600);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    if (c.error != 0) {
      ASSERT_FALSE(fd.has_value());
      EXPECT_EQ(fd.error(), c.error);
      EXPECT_TRUE(fs::exists(p / "inside"));
      continue;
    }
    ASSERT_TRUE(fd.has_value()) << util::open_error_text(fd.error());
    EXPECT_EQ(::write(fd->get(), "new", 3), 3);
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    fd->reset();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
    EXPECT_EQ(util::read_regular(p).value_or(""), "new");
  }
  EXPECT_EQ(util::read_regular(other).value_or(""), "keep");
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A read takes no more than asked, and no more than the file holds.
TEST(RegularFile, AReadStopsAtItsLimitAndAtTheFilesSize) {
  testsupport::TempHome home;
  const fs::path p = home.root() / "plain";
  std::ofstream(p) << "0123456789";
  EXPECT_EQ(util::read_regular(p, 4).value_or(""), "0123");
  EXPECT_EQ(util::read_file(p).value_or(""), "0123456789");
  fs::create_symlink("/dev/zero", home.root() / "zero");
  EXPECT_EQ(util::read_file(home.root() / "zero").error(), "not a regular file");
  fs::create_directory(home.root() / "folder");
  EXPECT_EQ(util::read_file(home.root() / "folder").error(), "Is a directory");
  // Read from where the descriptor stands, up to the size.
  auto fd = util::open_regular(p, O_RDONLY);
  ASSERT_TRUE(fd.has_value());
  ASSERT_EQ(::lseek(fd->get(), 6, SEEK_SET), 6);
  EXPECT_EQ(util::read_open(fd->get()).value_or(""), "6789");
}
