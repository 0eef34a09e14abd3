// The microphone commands: capture, devices and the microphone test.
#include "lib/commands/bodies.hpp"
#include "modules/devices/audio/devices.hpp"
#include "modules/devices/audio/recording.hpp"

namespace korvale_lib::commands {

void install_audio(BodyTable& t) {
  namespace rec = korvale::audio::recording;
  namespace dev = korvale::audio::devices;
  t.set<cmd::start_recording>(
      [](const korvale::fw::AppHandle& app, rec::AudioState& state) { return rec::start_recording(app, state); });
  t.set<cmd::stop_recording>(&rec::stop_recording);
  t.set<cmd::mic_list>(&dev::mic_list);
  t.set<cmd::mic_active>(&dev::mic_active);
  t.set<cmd::mic_test_start>(&dev::mic_test_start);
}

}  // namespace korvale_lib::commands
