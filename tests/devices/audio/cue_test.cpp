// Cue sounds: the hash, the files, the player.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "modules/devices/cue/cue.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t le32(std::span<const unsigned char> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(std::span<const unsigned char> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return pred();
}

// Children of this process, running or ended and not reaped.
int children() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (auto* e = ::readdir(d)) {
    std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(st, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    (void)state;
    if (ppid == ::getpid()) ++n;
  }
  ::closedir(d);
  return n;
}

class Cue : public ::testing::Test {
 protected:
  testsupport::TempHome home_;
};

class CuePlayer : public testsupport::AppFixture {};

}  // namespace

TEST_F(Cue, SipHashWithTwoAndFourRoundsMatchesTheReferenceVectors) {
  // Key 00..0f, messages 00, 00 01, … of growing length.
  std::vector<unsigned char> msg;
  const std::vector<uint64_t> expected = {0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
                                          0x85676696d7fb7e2dULL};
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  for (size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(cue::siphash(msg, k0, k1, 2, 4), expected[n]) << "length " << n;
    msg.push_back(static_cast<unsigned char>(n));
  }
  msg.clear();
  for (int i = 0; i < 63; ++i) msg.push_back(static_cast<unsigned char>(i));
  EXPECT_EQ(cue::siphash(msg, k0, k1, 2, 4), 0x958a324ceb064572ULL);
}

TEST_F(Cue, TheBuiltInSoundsHaveTheFixedFormat) {
  for (auto wav : {cue::start_wav(), cue::stop_wav()}) {
    ASSERT_EQ(wav.size(), 39768u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 39760u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(wav, 20), 1);  // PCM
    EXPECT_EQ(le16(wav, 22), 1);  // mono
    EXPECT_EQ(le32(wav, 24), 44100u);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "LIST");
    const size_t data = 36 + 8 + le32(wav, 40);
    EXPECT_EQ(std::string(wav.begin() + data, wav.begin() + data + 4), "data");
    EXPECT_EQ(le32(wav, data + 4), 19845u * 2);
  }
  EXPECT_FALSE(std::equal(cue::start_wav().begin(), cue::start_wav().end(), cue::stop_wav().begin()));
}

TEST_F(Cue, NamesFollowTheContent) {
  const std::regex shape("start-[0-9a-f]{16}\\.wav");
  auto a = cue::file_name("start", cue::start_wav());
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_EQ(a, cue::file_name("start", cue::start_wav()));
  std::vector<unsigned char> changed(cue::start_wav().begin(), cue::start_wav().end());
  changed[1000] ^= 1;
  EXPECT_NE(a, cue::file_name("start", changed));
  // The zero-padded hash of one known input: SipHash-1-3 of the length prefix alone.
  EXPECT_EQ(cue::file_name("x", {}).size(), std::string("x-0123456789abcdef.wav").size());
}

TEST_F(Cue, FilesAreWrittenOnceIntoAPrivateFolder) {
  const fs::path dir = home_.root() / "run" / "korvale-cues";
  EXPECT_EQ(cue::folder(), dir);
  auto path = cue::bundled("start", cue::start_wav());
  EXPECT_EQ(path.parent_path(), dir);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes, std::string(cue::start_wav().begin(), cue::start_wav().end()));
  EXPECT_EQ(bytes.size(), 39768u);

  // A damaged file of the right name is used as it is, never rewritten.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "damaged"; }
  EXPECT_EQ(cue::bundled("start", cue::start_wav()), path);
  EXPECT_EQ(read_file(path), "damaged");

  // No temporary siblings are left behind.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().extension(), ".wav");
  }
  EXPECT_EQ(entries, 1u);

  // A removed folder comes back.
  fs::remove_all(dir);
  path = cue::bundled("stop", cue::stop_wav());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Cue, AFolderOpenToOthersIsNotWrittenInto) {
  const fs::path dir = home_.root() / "run" / "korvale-cues";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  auto path = cue::bundled("start", cue::start_wav());
  EXPECT_EQ(path, fs::path());
  EXPECT_TRUE(fs::is_empty(dir));
}

// Without a runtime folder the cues go to the shared temporary directory,
// where anyone may have made the folder first: nothing in it is used unless
// the folder is private.
TEST_F(Cue, TheTemporaryFallbackIsCheckedBeforeAnyFileInItIsUsed) {
  const fs::path tmp = home_.root() / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path dir = tmp / ("korvale-cues-" + std::to_string(::getuid()));
  ASSERT_EQ(cue::folder(), dir);
  const std::string name = cue::file_name("start", cue::start_wav());
  const fs::path elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / name) << "planted"; }

  struct Case {
    const char* what;
    std::function<void()> plant;
  } refused[] = {
      {"open to others", [&] { fs::create_directories(dir), fs::permissions(dir, fs::perms::all);
                               std::ofstream(dir / name) << "planted"; }},
      {"group-readable", [&] { fs::create_directories(dir), fs::permissions(dir, fs::perms(0750));
                               std::ofstream(dir / name) << "planted"; }},
      {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, dir); }},
      {"a link under the name", [&] { fs::create_directories(dir), fs::permissions(dir, fs::perms(0700));
                                      fs::create_symlink(elsewhere / name, dir / name); }},
  };
  for (auto& c : refused) {
    fs::remove_all(dir);
    c.plant();
    EXPECT_EQ(cue::bundled("start", cue::start_wav()), fs::path()) << c.what;
    EXPECT_EQ(read_file(elsewhere / name), "planted") << c.what;
  }
  // A private folder of our own is used and filled.
  fs::remove_all(dir);
  auto path = cue::bundled("start", cue::start_wav());
  EXPECT_EQ(path, dir / name);
  EXPECT_EQ(read_file(path).size(), cue::start_wav().size());
  ::unsetenv("TMPDIR");
}

TEST_F(CuePlayer, ThePlayerGetsTheCueFileAndIsReaped) {
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(cue::services(app).player, (std::vector<std::string>{"aplay", "-q"}));
    const fs::path log = *app.app_data_dir() / "argv.txt";
    fs::create_directories(log.parent_path());
    ::setenv("LOGFILE", log.c_str(), 1);
    {
      fw::ScopedServices<cue::Services> logging(app, [](cue::Services& s) {
        s.player = {"/bin/sh", "-c", "printf '%s\\n' \"$0\" \"$@\" >> \"$LOGFILE\"", "player"};
      });
      cue::play(app, 0);
      cue::play(app, cue::CueKind::Snap);
      ASSERT_TRUE(eventually([&] {
        const std::string text = read_file(log);
        return std::count(text.begin(), text.end(), '\n') >= 4;
      }));
      const std::string got = read_file(log);
      EXPECT_NE(got.find("player\n" + cue::bundled("start", cue::start_wav()).string() + "\n"), std::string::npos)
          << got;
      EXPECT_NE(got.find(cue::bundled("pop", cue::pop_wav()).string()), std::string::npos) << got;

      logging.edit([](cue::Services& s) { s.player = {"/bin/true"}; });
      for (int i = 0; i < 10; ++i) cue::play(app, static_cast<uint8_t>(i % 3));
      EXPECT_TRUE(eventually([] { return children() == 0; }));
      // A missing player is silent.
      logging.edit([](cue::Services& s) { s.player = {"/nonexistent/player"}; });
      cue::play(app, 1);
    }
    EXPECT_EQ(cue::services(app).player, (std::vector<std::string>{"aplay", "-q"}));
  });
}
