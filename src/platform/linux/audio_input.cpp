// Audio input: format names, the host switch and the deterministic test host.
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/audio_input.hpp"
#include "platform/audio_input_testing.hpp"

namespace korvale::platform::audio_input {

std::shared_ptr<Host> portaudio_host();  // portaudio.cpp

namespace {

constexpr std::array<std::string_view, 15> kFormatNames = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                           "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
constexpr std::array<size_t, 15> kFormatBytes = {1, 2, 3, 4, 8, 1, 2, 3, 4, 8, 4, 8, 1, 2, 4};

std::mutex g_host_mu;
std::shared_ptr<Host> g_test_host;  // null: PortAudio

}  // namespace

std::string_view format_name(SampleFormat f) { return kFormatNames[static_cast<size_t>(f)]; }

std::optional<SampleFormat> format_from_name(std::string_view name) {
  for (size_t i = 0; i < kFormatNames.size(); ++i)
    if (kFormatNames[i] == name) return static_cast<SampleFormat>(i);
  return std::nullopt;
}

size_t sample_bytes(SampleFormat f) { return kFormatBytes[static_cast<size_t>(f)]; }

std::shared_ptr<Host> default_host() {
  {
    std::lock_guard lock(g_host_mu);
    if (g_test_host) return g_test_host;
  }
  return portaudio_host();
}

// -- the test host ------------------------------------------------------------------

namespace {

std::atomic<size_t> g_open_streams{0};

struct TestDeviceSetup {
  std::optional<std::string> name = "Test Mic";
  bool can_capture = true;
  uint32_t rate = 48000;
  uint16_t channels = 1;
  SampleFormat format = SampleFormat::F32;
  std::vector<unsigned char> data;  // interleaved samples in `format`
  size_t block = 480;               // frames per callback
  std::optional<std::string> fail_config, fail_build, fail_play;
  std::optional<uint64_t> error_at;
};

// Writes `v` (in the format's own units) as one sample.
void put_sample(std::vector<unsigned char>& out, SampleFormat f, double v) {
  unsigned char buf[8] = {};
  const size_t n = sample_bytes(f);
  auto put_int = [&](int64_t x) {
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(static_cast<uint64_t>(x) >> (8 * i));
  };
  if (f == SampleFormat::F32) {
    float x = static_cast<float>(v);
    std::memcpy(buf, &x, 4);
  } else if (f == SampleFormat::F64) {
    std::memcpy(buf, &v, 8);
  } else {
    put_int(static_cast<int64_t>(std::llround(v)));
  }
  out.insert(out.end(), buf, buf + n);
}

// A value in [-1, 1] in the format's own units.
double scale(SampleFormat f, double v) {
  v = std::clamp(v, -1.0, 1.0);
  const size_t bits = sample_bytes(f) * 8;
  switch (f) {
    case SampleFormat::F32:
    case SampleFormat::F64:
      return v;
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::I64:
      return v * (std::ldexp(1.0, static_cast<int>(bits) - 1) - 1);
    default:
      return (v + 1) / 2 * (std::ldexp(1.0, static_cast<int>(std::min<size_t>(bits, 63))) - 1);
  }
}

class TestStream final : public Stream {
 public:
  TestStream(std::shared_ptr<const TestDeviceSetup> setup, uint16_t channels, SampleFormat format, DataCallback data,
             ErrorCallback error)
      : setup_(std::move(setup)), channels_(channels), format_(format), data_(std::move(data)), error_(std::move(error)) {
    g_open_streams.fetch_add(1);
  }
  ~TestStream() override { close(); }

  Result<void> play() override {
    if (setup_->fail_play) return fail(*setup_->fail_play);
    std::lock_guard lock(mu_);
    if (closed_ || thread_.joinable()) return {};
    thread_ = std::thread([this] { deliver(); });
    return {};
  }

  void close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    g_open_streams.fetch_sub(1);
  }

 private:
  void deliver() {
    const size_t frame_bytes = std::max<size_t>(1, sample_bytes(format_) * channels_);
    const auto& d = setup_->data;
    if (setup_->block == 0) {
      data_(d.data(), 0);
    } else {
      const size_t step = setup_->block * frame_bytes;
      uint64_t frames = 0;
      bool error_sent = false;
      for (size_t at = 0; at < d.size(); at += step) {
        {
          std::lock_guard lock(mu_);
          if (closed_) return;
        }
        const size_t n = std::min(step, d.size() - at);
        data_(d.data() + at, n);
        frames += n / frame_bytes;
        if (setup_->error_at && !error_sent && frames >= *setup_->error_at) {
          error_sent = true;
          if (error_) error_("test stream error");
        }
      }
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

  std::shared_ptr<const TestDeviceSetup> setup_;
  uint16_t channels_;
  SampleFormat format_;
  DataCallback data_;
  ErrorCallback error_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::thread thread_;
};

class TestDevice final : public Device {
 public:
  explicit TestDevice(std::shared_ptr<const TestDeviceSetup> setup) : setup_(std::move(setup)) {}
  std::optional<std::string> name() const override { return setup_->name; }
  bool can_capture() const override { return setup_->can_capture; }
  Result<StreamConfig> default_input_config() const override {
    if (setup_->fail_config) return fail(*setup_->fail_config);
    return StreamConfig{setup_->rate, setup_->channels, setup_->format};
  }
  Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                     ErrorCallback error) override {
    if (setup_->fail_build) return fail(*setup_->fail_build);
    return std::make_unique<TestStream>(setup_, config.channels, config.format, std::move(data), std::move(error));
  }

 private:
  std::shared_ptr<const TestDeviceSetup> setup_;
};

class TestHost final : public Host {
 public:
  std::vector<std::shared_ptr<Device>> list;
  std::optional<size_t> default_index;
  std::optional<std::string> list_error;

  std::shared_ptr<Device> default_input_device() override {
    if (!default_index || *default_index >= list.size()) return nullptr;
    return list[*default_index];
  }
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    if (list_error) return fail(*list_error);
    return list;
  }
};

Result<TestDeviceSetup> read_device(const Json& j, size_t index) {
  auto bad = [&](std::string_view what) { return fail(fmt::format("microphone: devices[{}]: {}", index, what)); };
  if (!j.is_object()) return bad("not an object");
  TestDeviceSetup s;
  if (j.contains("name")) {
    if (j["name"].is_null())
      s.name.reset();
    else if (j["name"].is_string())
      s.name = j["name"].get<std::string>();
    else
      return bad("name must be a string or null");
  }
  auto uint_of = [&](const char* key, uint64_t max) -> Result<std::optional<uint64_t>> {
    if (!j.contains(key)) return std::optional<uint64_t>();
    if (!j[key].is_number_integer() || (j[key].is_number_unsigned() ? false : j[key].get<int64_t>() < 0) ||
        j[key].get<uint64_t>() > max)
      return fail(fmt::format("microphone: devices[{}]: {} must be a whole number up to {}", index, key, max));
    return std::optional<uint64_t>(j[key].get<uint64_t>());
  };
  if (j.contains("can_capture")) {
    if (!j["can_capture"].is_boolean()) return bad("can_capture must be a boolean");
    s.can_capture = j["can_capture"].get<bool>();
  }
  auto rate = uint_of("rate", 1'000'000);
  if (!rate) return fail(rate.error());
  if (*rate) s.rate = static_cast<uint32_t>(**rate);
  auto channels = uint_of("channels", 64);
  if (!channels) return fail(channels.error());
  if (*channels) s.channels = static_cast<uint16_t>(**channels);
  if (s.channels == 0) return bad("channels must be at least 1");
  if (j.contains("format")) {
    auto f = j["format"].is_string() ? format_from_name(j["format"].get<std::string>()) : std::nullopt;
    if (!f) return bad("unknown format");
    s.format = *f;
  }
  auto block = uint_of("block", 1'000'000);
  if (!block) return fail(block.error());
  if (*block) s.block = static_cast<size_t>(**block);
  auto error_at = uint_of("error_at", UINT64_MAX);
  if (!error_at) return fail(error_at.error());
  s.error_at = *error_at;
  if (j.contains("fail")) {
    const Json& f = j["fail"];
    if (!f.is_object()) return bad("fail must be an object");
    for (auto [key, slot] : {std::pair{"config", &s.fail_config}, std::pair{"build", &s.fail_build},
                             std::pair{"play", &s.fail_play}}) {
      if (!f.contains(key)) continue;
      if (!f[key].is_string()) return bad("fail texts must be strings");
      *slot = f[key].get<std::string>();
    }
  }
  constexpr uint64_t kMaxSamples = 50'000'000;
  if (j.contains("samples")) {
    if (!j["samples"].is_array() || j["samples"].size() > kMaxSamples) return bad("samples must be a list of numbers");
    for (const auto& v : j["samples"]) {
      if (!v.is_number()) return bad("samples must be a list of numbers");
      put_sample(s.data, s.format, v.get<double>());
    }
  } else {
    auto frames = uint_of("frames", kMaxSamples);
    if (!frames) return fail(frames.error());
    double value = 0;
    if (j.contains("value")) {
      if (!j["value"].is_number()) return bad("value must be a number");
      value = j["value"].get<double>();
    }
    const uint64_t count = frames->value_or(0) * s.channels;
    if (count > kMaxSamples) return bad("too many frames");
    std::vector<unsigned char> one;
    put_sample(one, s.format, scale(s.format, value));
    s.data.reserve(count * one.size());
    for (uint64_t i = 0; i < count; ++i) s.data.insert(s.data.end(), one.begin(), one.end());
  }
  return s;
}

}  // namespace

}  // namespace korvale::platform::audio_input

namespace korvale::platform::testing::audio {

namespace ai = platform::audio_input;

Result<void> configure(const Json& d) {
  if (!d.is_object()) return fail("microphone: expected an object");
  if (d.contains("host")) {
    if (d["host"] == "portaudio") {
      use_portaudio();
      return {};
    }
    if (d["host"] != "test") return fail("microphone: host must be \"portaudio\" or \"test\"");
  }
  auto host = std::make_shared<ai::TestHost>();
  if (d.contains("devices")) {
    if (!d["devices"].is_array() || d["devices"].size() > 64) return fail("microphone: devices must be a list");
    for (size_t i = 0; i < d["devices"].size(); ++i) {
      auto setup = ai::read_device(d["devices"][i], i);
      if (!setup) return fail(setup.error());
      host->list.push_back(std::make_shared<ai::TestDevice>(std::make_shared<const ai::TestDeviceSetup>(std::move(*setup))));
    }
  }
  if (!d.contains("default")) {
    if (!host->list.empty()) host->default_index = 0;
  } else if (d["default"].is_number_integer() && (d["default"].is_number_unsigned() || d["default"].get<int64_t>() >= 0)) {
    host->default_index = d["default"].get<size_t>();
  } else if (!d["default"].is_null()) {
    return fail("microphone: default must be a device index or null");
  }
  if (d.contains("list_error")) {
    if (!d["list_error"].is_string()) return fail("microphone: list_error must be a string");
    host->list_error = d["list_error"].get<std::string>();
  }
  std::lock_guard lock(ai::g_host_mu);
  ai::g_test_host = std::move(host);
  return {};
}

void use_portaudio() {
  std::lock_guard lock(ai::g_host_mu);
  ai::g_test_host.reset();
}

size_t open_streams() { return ai::g_open_streams.load(); }

}  // namespace korvale::platform::testing::audio
