#include "modules/devices/audio/devices.hpp"

#include <fmt/format.h>

#include "framework/transport.hpp"
#include "platform/audio_input_testing.hpp"

namespace korvale::audio::devices {

namespace ai = platform::audio_input;

std::optional<std::string> read_device_name(const ai::Device& device) { return device.name(); }

Result<Json> mic_list() {
  auto host = ai::default_host();
  std::optional<std::string> default_name;
  if (auto d = host->default_input_device()) default_name = read_device_name(*d);
  auto list = host->devices();
  if (!list) return fail(fmt::format("input_devices: {}", list.error()));
  Json out = Json::array();
  for (const auto& d : *list) {
    if (!d->can_capture()) continue;
    auto name = read_device_name(*d);
    if (!name) continue;
    out.push_back(MicDevice{*name, default_name && *default_name == *name}.to_json());
  }
  return out;
}

Result<std::optional<std::string>> mic_active(recording::AudioState& state) { return state.active_device(); }

Result<void> mic_test_start(const fw::AppHandle& app, recording::AudioState& state) {
  return recording::begin_capture(app, state, false);
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "microphone", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (auto r = platform::testing::audio::configure(args); !r) return fail(r.error());
    return Json(nullptr);
  });
}

}  // namespace korvale::audio::devices
