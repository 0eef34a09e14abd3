// Microphone list, active device and the microphone test.
#include <gtest/gtest.h>

#include "devices/audio/audio_fixture.hpp"
#include "modules/devices/audio/devices.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace rec = audio::recording;
namespace dev = audio::devices;
namespace ta = platform::testing::audio;

namespace {
class Devices : public AudioFixture {};
}  // namespace

TEST_F(Devices, ListingMarksEveryDeviceNamedLikeTheDefault) {
  struct Row {
    const char* host;
    const char* list;
  };
  const std::vector<Row> rows = {
      {R"({"devices":[{"name":"Desk Mic"}],"default":0})", R"([{"name":"Desk Mic","is_default":true}])"},
      {R"({"devices":[{"name":"A"},{"name":"B"},{"name":"A"}],"default":2})",
       R"([{"name":"A","is_default":true},{"name":"B","is_default":false},{"name":"A","is_default":true}])"},
      {R"({"devices":[{"name":"A"},{"name":"B"}],"default":null})",
       R"([{"name":"A","is_default":false},{"name":"B","is_default":false}])"},
      {R"({"devices":[{"name":null},{"name":"Out","can_capture":false},{"name":"In"}],"default":0})",
       R"([{"name":"In","is_default":false}])"},
      {R"({"devices":[],"default":null})", R"([])"},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(ta::configure(Json::parse(row.host)));
    auto list = dev::mic_list();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(util::to_json_compact(*list), row.list) << row.host;
  }
  ASSERT_TRUE(ta::configure(Json::parse(R"({"devices":[{"name":"A"}],"list_error":"no card"})")));
  EXPECT_EQ(dev::mic_list().error(), "input_devices: no card");
}

TEST_F(Devices, TheTestFillsTheBufferAndNamesItsDevice) {
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    // A previous recording's samples are replaced by the test audio.
    ASSERT_TRUE(ta::configure(Json::parse(R"({"devices":[{"name":"Old","frames":100}]})")));
    ASSERT_TRUE(rec::start_recording(app, s));
    ASSERT_TRUE(samples_reach(s, 100));
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
    clear_events();
    ASSERT_TRUE(ta::configure(Json::parse(R"({"devices":[{"name":"Desk Mic","frames":40,"value":0.25}]})")));

    EXPECT_EQ(*dev::mic_active(s), std::nullopt);
    ASSERT_TRUE(dev::mic_test_start(app, s));
    ASSERT_TRUE(eventually([&] { return dev::mic_active(s)->has_value(); }));
    EXPECT_EQ(*dev::mic_active(s), "Desk Mic");
    ASSERT_TRUE(samples_reach(s, 40));
    EXPECT_EQ(s.snapshot_samples().first, std::vector<float>(40, 0.25f));
    EXPECT_EQ(dev::mic_test_start(app, s).error(), "already recording");
    EXPECT_EQ(rec::start_recording(app, s).error(), "already recording");
    EXPECT_EQ(cues(), (std::vector<uint8_t>{0, 1}));  // the test plays no cue
    EXPECT_EQ(rec::stop_recording(app, s)->sample_count, 40u);
    ASSERT_TRUE(capture_ended());
    EXPECT_EQ(*dev::mic_active(s), std::nullopt);
  });
}

TEST_F(Devices, AnUnnamedDefaultDeviceIsActiveButNotNamed) {
  ASSERT_TRUE(ta::configure(Json::parse(R"({"devices":[{"name":null,"frames":10}],"default":0})")));
  run_on_worker([&](const fw::AppHandle& app) {
    auto& s = state(app);
    ASSERT_TRUE(dev::mic_test_start(app, s));
    ASSERT_TRUE(samples_reach(s, 10));
    EXPECT_EQ(*dev::mic_active(s), std::nullopt);
    EXPECT_TRUE(named("recorder://active-device")[0].payload.is_null());
    rec::stop_recording(app, s);
    ASSERT_TRUE(capture_ended());
  });
}

TEST_F(Devices, TheTestHostRefusesBadDescriptions) {
  for (const char* bad : {R"([])", R"({"devices":{}})", R"({"devices":[{"format":"I12"}]})",
                          R"({"devices":[{"channels":0}]})", R"({"devices":[{"rate":-1}]})",
                          R"({"devices":[{"samples":["x"]}]})", R"({"default":"x"})", R"({"host":"coreaudio"})",
                          R"({"devices":[{"frames":100000000,"channels":2}]})"}) {
    EXPECT_FALSE(ta::configure(Json::parse(bad))) << bad;
  }
}
