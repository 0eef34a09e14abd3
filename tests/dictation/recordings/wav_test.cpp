// WAV files of the recordings library, read back by hand and by libsndfile.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "modules/dictation/recordings/wav.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace wav = recordings::wav;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t le32(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
int16_t sample(const std::string& b, size_t i) {
  return static_cast<int16_t>(static_cast<unsigned char>(b[44 + 2 * i]) | static_cast<unsigned char>(b[45 + 2 * i]) << 8);
}

class Wav : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.root() / "rec"; }
  testsupport::TempHome home_;
};

}  // namespace

TEST_F(Wav, NoSamplesGiveTheBareHeader) {
  ASSERT_TRUE(wav::write_wav_mono16(dir() / "empty.wav", {}, 16000));
  const std::string b = read_file(dir() / "empty.wav");
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 36u);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le32(b, 20), 0x00010001u);  // PCM, one channel
  EXPECT_EQ(le32(b, 24), 16000u);
  EXPECT_EQ(le32(b, 28), 32000u);
  EXPECT_EQ(le32(b, 32), 0x00100002u);  // 2 bytes per frame, 16 bits
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(le32(b, 40), 0u);
  auto back = wav::read_wav_mono16(dir() / "empty.wav");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->first.empty());
  EXPECT_EQ(back->second, 16000u);
}

TEST_F(Wav, SamplesAreClampedScaledAndTruncated) {
  const float in[] = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, NAN, 0.99999f, -0.00001f};
  const int16_t want[] = {32767, -32767, 32767, -32767, 16383, -16383, 0, 32766, 0};
  ASSERT_TRUE(wav::write_wav_mono16(dir() / "v.wav", in, 16000));
  const std::string b = read_file(dir() / "v.wav");
  ASSERT_EQ(b.size(), 44u + 2 * std::size(in));
  EXPECT_EQ(le32(b, 4), 36u + 2 * std::size(in));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(sample(b, i), want[i]) << i;
  auto back = wav::read_wav_mono16(dir() / "v.wav");
  EXPECT_EQ(back->first[0], 1.0f);
  EXPECT_EQ(back->first[4], 16383.0f / 32767.0f);
}

TEST_F(Wav, ReadingGoesByFixedOffsets) {
  fs::create_directories(dir());
  std::string header = read_file((wav::write_wav_mono16(dir() / "h.wav", {}, 22050), dir() / "h.wav"));
  struct Row {
    size_t size;
    std::optional<size_t> samples;
  };
  for (const Row& row : std::vector<Row>{{43, std::nullopt}, {44, 0}, {45, 0}, {46, 1}, {49, 2}}) {
    std::string b = header;
    b.resize(row.size, '\x7f');
    std::ofstream(dir() / "x.wav", std::ios::binary | std::ios::trunc) << b;
    auto r = wav::read_wav_mono16(dir() / "x.wav");
    if (!row.samples) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "wav too short");
      continue;
    }
    ASSERT_TRUE(r) << row.size;
    EXPECT_EQ(r->first.size(), *row.samples) << row.size;
    EXPECT_EQ(r->second, 22050u);
  }
  // A stored -32768 reads slightly below -1.
  std::string b = header + std::string("\x00\x80", 2);
  std::ofstream(dir() / "low.wav", std::ios::binary | std::ios::trunc) << b;
  EXPECT_FLOAT_EQ(wav::read_wav_mono16(dir() / "low.wav")->first[0], -32768.0f / 32767.0f);
  auto missing = wav::read_wav_mono16(dir() / "none.wav");
  EXPECT_EQ(missing.error(), "read wav: No such file or directory");
}

TEST_F(Wav, LibsndfileReadsEveryWrittenFileAsMono16BitAtItsRate) {
  for (auto [n, rate] : std::vector<std::pair<size_t, uint32_t>>{{0, 16000}, {1, 16000}, {16000, 16000}, {4801, 48000}}) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
    const fs::path p = dir() / ("sf" + std::to_string(n) + ".wav");
    ASSERT_TRUE(wav::write_wav_mono16(p, s, rate));
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, static_cast<int>(rate));
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(n));
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> got(n + 1);
    EXPECT_EQ(sf_read_short(f, got.data(), static_cast<sf_count_t>(got.size())), static_cast<sf_count_t>(n));
    for (size_t i = 0; i < n; i += 97) EXPECT_EQ(got[i], static_cast<short>(std::trunc(s[i] * 32767.0f)));
    sf_close(f);
  }
}

// The write goes through the target's own sibling: a write that cannot
// stage there fails, names its target and leaves the old file standing; a
// FIFO left at the sibling's name (which would block an open) is replaced
// and the write goes through.
TEST_F(Wav, AWriteGoesThroughItsSiblingAndAFailedOneLeavesTheOldFile) {
  fs::create_directories(dir());
  ASSERT_TRUE(wav::write_wav_mono16(dir() / "meeting.wav", std::vector<float>(10, 0.1f), 16000));
  const std::string old = read_file(dir() / "meeting.wav");
  EXPECT_EQ(wav::temp_path(dir() / "meeting.wav", "wav.partial"), dir() / "meeting.wav.partial");
  EXPECT_EQ(wav::temp_path(dir() / ".library.json", "json.partial"), dir() / ".library.json.partial");
  EXPECT_EQ(wav::temp_path(dir() / "notes", "txt.partial"), dir() / "notes.txt.partial");

  // A folder with entries holds the sibling's name: nothing can be staged.
  fs::create_directories(dir() / "meeting.wav.partial");
  std::ofstream(dir() / "meeting.wav.partial" / "inside") << "x";
  auto failed = wav::write_wav_mono16(dir() / "meeting.wav", std::vector<float>(200000, 0.5f), 16000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "write " + (dir() / "meeting.wav").string() + ": not a regular file");
  EXPECT_EQ(read_file(dir() / "meeting.wav"), old);
  EXPECT_EQ(read_file(dir() / "meeting.wav.partial" / "inside"), "x");
  fs::remove_all(dir() / "meeting.wav.partial");

  ASSERT_EQ(::mkfifo((dir() / "meeting.wav.partial").c_str(), 0600), 0);
  ASSERT_TRUE(wav::write_wav_mono16(dir() / "meeting.wav", std::vector<float>(3, 0.5f), 16000));
  EXPECT_EQ(read_file(dir() / "meeting.wav").size(), 50u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "meeting.wav.partial")));
}

TEST_F(Wav, AFolderThatCannotBeMadeIsReported) {
  std::ofstream(home_.root() / "file") << "x";
  auto r = wav::atomic_write(home_.root() / "file" / "sub" / "a.txt", "txt.partial", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("mkdir: ")) << r.error();
}
