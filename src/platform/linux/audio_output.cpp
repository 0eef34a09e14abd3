// Audio output: the host switch and the test speaker.
#include "platform/audio_output.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/audio_output_testing.hpp"

namespace korvale::platform::audio_output {

std::shared_ptr<Host> portaudio_output_host();  // portaudio_output.cpp

namespace {

constexpr size_t kMaxRecorded = 4'000'000;

struct SpeakerSetup {
  std::string name = "Test Speaker";
  uint32_t rate = 48000;
  uint16_t channels = 2;
  SampleFormat format = SampleFormat::F32;
};

class TestStream;

// What every stream of the installed speaker shares: the record and the
// streams the manual clock drives.
struct Speaker {
  bool manual = false;
  std::mutex pull_mu;  // held by a manual pull; a closing stream waits for it
  std::mutex mu;
  testing::speaker::Record record;
  std::list<TestStream*> open;  // guarded by mu
};

std::mutex g_host_mu;
std::shared_ptr<Host> g_test_host;  // null: PortAudio
std::shared_ptr<Speaker> g_speaker = std::make_shared<Speaker>();

// The value of one sample, and whether it is the format's silence.
double read_sample(const unsigned char* p, SampleFormat f, bool& silent) {
  double v = 0;
  switch (f) {
    case SampleFormat::F32: {
      float x;
      std::memcpy(&x, p, 4);
      v = x;
      silent = x == 0.0f;
      return v;
    }
    case SampleFormat::F64: std::memcpy(&v, p, 8); silent = v == 0.0; return v;
    case SampleFormat::I16: {
      int16_t x;
      std::memcpy(&x, p, 2);
      silent = x == 0;
      return x;
    }
    case SampleFormat::U16: {
      uint16_t x;
      std::memcpy(&x, p, 2);
      silent = x == 32767 || x == 32768;
      return x;
    }
    case SampleFormat::I32: {
      int32_t x;
      std::memcpy(&x, p, 4);
      silent = x == 0;
      return x;
    }
    default: silent = true; return 0;
  }
}

class TestStream final : public Stream {
 public:
  TestStream(std::shared_ptr<Speaker> speaker, OutputConfig config, DataCallback data)
      : speaker_(std::move(speaker)), config_(config), data_(std::move(data)) {
    const size_t frames = std::max<uint32_t>(config_.sample_rate / 100, 1);
    block_.assign(frames * std::max<uint16_t>(config_.channels, 1) * audio_input::sample_bytes(config_.format), 0);
    std::lock_guard lock(speaker_->mu);
    speaker_->open.push_back(this);
  }
  ~TestStream() override { close(); }

  Result<void> play() override {
    std::lock_guard lock(mu_);
    if (closed_ || started_) return {};
    started_ = true;
    {
      std::lock_guard s(speaker_->mu);
      ++speaker_->record.streams;
    }
    if (!speaker_->manual) thread_ = std::thread([this] { run(); });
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
    std::lock_guard pull(speaker_->pull_mu);  // waits for a manual pull in progress
    std::lock_guard s(speaker_->mu);
    speaker_->open.remove(this);
  }

  // One 10 ms block: the owner fills it, the speaker records it. False once
  // the stream is closed or not started.
  bool pull_block() {
    {
      std::lock_guard lock(mu_);
      if (closed_ || !started_) return false;
    }
    const size_t channels = std::max<uint16_t>(config_.channels, 1);
    const size_t bytes = audio_input::sample_bytes(config_.format);
    const size_t frames = block_.size() / (channels * bytes);
    data_(block_.data(), frames);
    std::lock_guard s(speaker_->mu);
    auto& r = speaker_->record;
    for (size_t f = 0; f < frames; ++f) {
      bool any = false;
      for (size_t c = 0; c < channels; ++c) {
        bool silent = true;
        const double v = read_sample(block_.data() + (f * channels + c) * bytes, config_.format, silent);
        any |= !silent;
        if (r.samples.size() < kMaxRecorded) r.samples.push_back(v);
      }
      ++r.frames;
      if (any) ++r.nonzero_frames;
    }
    return true;
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    while (!closed_) {
      lock.unlock();
      pull_block();
      lock.lock();
      next += std::chrono::milliseconds(10);
      cv_.wait_until(lock, next, [this] { return closed_; });
    }
  }

  std::shared_ptr<Speaker> speaker_;
  OutputConfig config_;
  DataCallback data_;
  std::vector<unsigned char> block_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool closed_ = false;
  std::thread thread_;
};

class TestDevice final : public Device {
 public:
  TestDevice(SpeakerSetup setup, std::shared_ptr<Speaker> speaker) : setup_(std::move(setup)), speaker_(std::move(speaker)) {}
  std::optional<std::string> name() const override { return setup_.name; }
  Result<OutputConfig> default_output_config() const override {
    return OutputConfig{setup_.rate, setup_.channels, setup_.format};
  }
  Result<std::unique_ptr<Stream>> build_output_stream(const OutputConfig& config, DataCallback data,
                                                      ErrorCallback) override {
    return std::unique_ptr<Stream>(std::make_unique<TestStream>(speaker_, config, std::move(data)));
  }

 private:
  SpeakerSetup setup_;
  std::shared_ptr<Speaker> speaker_;
};

class TestHost final : public Host {
 public:
  std::shared_ptr<Device> device;
  std::shared_ptr<Device> default_output_device() override { return device; }
};

Result<SpeakerSetup> read_speaker(const Json& j) {
  auto bad = [](std::string_view what) { return fail(fmt::format("speaker: device: {}", what)); };
  if (!j.is_object()) return bad("not an object");
  SpeakerSetup s;
  if (j.contains("name")) {
    if (!j["name"].is_string()) return bad("name must be a string");
    s.name = j["name"].get<std::string>();
  }
  auto whole = [&](const char* key, uint64_t lo, uint64_t hi, auto& slot) -> Result<void> {
    if (!j.contains(key)) return {};
    const Json& v = j[key];
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0) || v.get<uint64_t>() < lo ||
        v.get<uint64_t>() > hi)
      return fail(fmt::format("speaker: device: {} must be a whole number from {} to {}", key, lo, hi));
    slot = static_cast<std::remove_reference_t<decltype(slot)>>(v.get<uint64_t>());
    return {};
  };
  if (auto r = whole("rate", 100, 384000, s.rate); !r) return fail(r.error());
  if (auto r = whole("channels", 1, 32, s.channels); !r) return fail(r.error());
  if (j.contains("format")) {
    auto f = j["format"].is_string() ? audio_input::format_from_name(j["format"].get<std::string>()) : std::nullopt;
    if (!f || (*f != SampleFormat::F32 && *f != SampleFormat::I16 && *f != SampleFormat::U16 &&
               *f != SampleFormat::I32 && *f != SampleFormat::F64))
      return bad("format must be one of F32, I16, U16, I32, F64");
    s.format = *f;
  }
  return s;
}

}  // namespace

std::shared_ptr<Host> default_host() {
  {
    std::lock_guard lock(g_host_mu);
    if (g_test_host) return g_test_host;
  }
  return portaudio_output_host();
}

}  // namespace korvale::platform::audio_output

namespace korvale::platform::testing::speaker {

namespace ao = platform::audio_output;

Result<void> configure(const Json& d, bool manual) {
  if (!d.is_object()) return fail("speaker: expected an object");
  if (d.contains("host")) {
    if (d["host"] != "portaudio") return fail("speaker: host must be \"portaudio\"");
    use_portaudio();
    return {};
  }
  if (!d.contains("device")) return fail("speaker: expected \"device\" or \"host\"");
  auto host = std::make_shared<ao::TestHost>();
  auto speaker = std::make_shared<ao::Speaker>();
  speaker->manual = manual;
  if (!d["device"].is_null()) {
    auto setup = ao::read_speaker(d["device"]);
    if (!setup) return fail(setup.error());
    host->device = std::make_shared<ao::TestDevice>(std::move(*setup), speaker);
  }
  std::lock_guard lock(ao::g_host_mu);
  ao::g_test_host = std::move(host);
  ao::g_speaker = std::move(speaker);
  return {};
}

namespace {
std::shared_ptr<ao::Speaker> current() {
  std::lock_guard lock(ao::g_host_mu);
  return ao::g_speaker;
}
}  // namespace

Result<Json> input(const Json& args) {
  if (!args.is_object()) return fail("speaker: expected an object");
  if (args.contains("device") || args.contains("host"))
    if (auto r = configure(args); !r) return fail(r.error());
  auto sp = current();
  std::lock_guard lock(sp->mu);  // one moment: a stream gone from `open` has made its last record
  const Record& r = sp->record;
  return Json{{"frames", r.frames}, {"nonzero_frames", r.nonzero_frames}, {"streams", r.streams}, {"open", static_cast<std::uint64_t>(sp->open.size())}};
}

void use_portaudio() {
  std::lock_guard lock(ao::g_host_mu);
  ao::g_test_host.reset();
}

size_t pull(size_t blocks) {
  auto sp = current();
  // A closing stream waits for this pull before it leaves the list, so every
  // stream listed here stays alive until the pull ends.
  std::lock_guard pull_lock(sp->pull_mu);
  std::vector<ao::TestStream*> streams;
  {
    std::lock_guard lock(sp->mu);
    streams.assign(sp->open.begin(), sp->open.end());
  }
  size_t pulled = 0;
  for (auto* s : streams) {
    bool any = false;
    for (size_t i = 0; i < blocks; ++i) any |= s->pull_block();
    if (any) ++pulled;
  }
  return pulled;
}

Record record() {
  auto sp = current();
  std::lock_guard lock(sp->mu);
  return sp->record;
}

size_t open_streams() {
  auto sp = current();
  std::lock_guard lock(sp->mu);
  return sp->open.size();
}

}  // namespace korvale::platform::testing::speaker
