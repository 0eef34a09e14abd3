// The real PortAudio host over ALSA: a file-backed capture device defined in
// the user's ALSA configuration is listed and records the file's samples.
//
// PortAudio reads the device list once per process, so this is the only test
// here that uses the real host; every other test installs the test host.
#include <gtest/gtest.h>

#include <fstream>

#include "devices/audio/audio_fixture.hpp"
#include "modules/devices/audio/devices.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace rec = audio::recording;

namespace {
class PortAudio : public AudioFixture {};
}  // namespace

TEST_F(PortAudio, AFileBackedAlsaDeviceIsListedAndDeliversItsSamples) {
  const auto raw = home_.root() / "input.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    const float v = 0.25f;
    for (int i = 0; i < 48000 * 2 * 4; ++i) out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
  {
    std::ofstream rc(home_.root() / ".asoundrc");
    rc << "pcm.korvale_test {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" << raw.string()
       << "\"\n  format \"raw\"\n}\n";
  }
  platform::testing::audio::use_portaudio();
  ASSERT_TRUE(platform::audio_input::ensure_portaudio());

  auto list = audio::devices::mic_list();
  ASSERT_TRUE(list) << list.error();
  bool listed = false;
  for (auto& d : *list) listed |= d["name"] == "korvale_test";
  ASSERT_TRUE(listed) << list->dump();

  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    settings::KorvaleSettings st;
    st.audio_device = "korvale_test";
    use_settings(app, st);
    ASSERT_TRUE(audio::devices::mic_test_start(app, s));
    ASSERT_TRUE(samples_reach(s, 64));
    auto r = rec::stop_recording(app, s);
    ASSERT_TRUE(r);
    EXPECT_GT(r->sample_rate, 0u);
    auto samples = s.snapshot_samples().first;
    ASSERT_GE(samples.size(), 64u);
    for (size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(samples[i], 0.25f) << i;
    EXPECT_TRUE(named("recorder://error").empty());
    EXPECT_EQ(named("recorder://active-device").at(0).payload, "korvale_test");
    ASSERT_TRUE(capture_ended());
  });
}
