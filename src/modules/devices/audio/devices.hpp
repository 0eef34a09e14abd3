// Microphone devices and the microphone test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/devices/audio/recording.hpp"
#include "platform/audio_input.hpp"

namespace korvale::audio::devices {

// One entry of the device list: {"name", "is_default"}.
struct MicDevice {
  std::string name;
  bool is_default = false;
  Json to_json() const { return Json{{"name", name}, {"is_default", is_default}}; }
};

// The device's display name; absent when the system cannot describe it.
std::optional<std::string> read_device_name(const platform::audio_input::Device& device);

// The capture-capable devices in the host's order, unnamed ones left out,
// each marked when its name equals the default input device's name. Error:
// "input_devices: {}".
Result<Json> mic_list();

// The name of the device the running capture uses; null when none (or it has
// no readable name).
Result<std::optional<std::string>> mic_active(recording::AudioState& state);

// Begins a microphone-test capture (no permission or model checks, no cue,
// no live stream); ended by `stop_recording`.
Result<void> mic_test_start(const fw::AppHandle& app, recording::AudioState& state);

// The "microphone" platform input: the test host's description (see
// platform/audio_input_testing.hpp). Answers null.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::audio::devices
