// Stand-ins for live streaming tests.
//
// The lock of a streaming-model stand-in: holds the stand-in's own mutex `mu`
// and forwards each use to its methods of the same names.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/speech/nemotron/stream.hpp"

namespace korvale::testsupport {

template <class M>
class LockedStandIn final : public nemotron::stream::StreamModel::Locked {
 public:
  explicit LockedStandIn(M& m) : lock_(m.mu), m_(m) {}
  void reset() override { m_.reset(); }
  Result<void> set_target_lang(const std::string& locale) override { return m_.set_target_lang(locale); }
  Result<void> feed_chunk(std::span<const float> s) override { return m_.feed_chunk(s); }
  std::string get_transcript() override { return m_.get_transcript(); }
  Result<std::string> decode_full(std::span<const float> s) override { return m_.decode_full(s); }

 private:
  std::unique_lock<std::mutex> lock_;
  M& m_;
};

// A streaming model stand-in: every feed adds one word ("w0 w1 …"); counts
// the feeds, the whole decodes and the fed samples that are not silence.
struct CountingModel final : nemotron::stream::StreamModel {
  std::mutex mu;
  std::size_t feeds = 0;
  std::size_t decodes = 0;
  std::size_t voiced = 0;
  std::unique_ptr<Locked> lock() override { return std::make_unique<LockedStandIn<CountingModel>>(*this); }
  void reset() { feeds = 0; }
  Result<void> set_target_lang(const std::string&) { return {}; }
  Result<void> feed_chunk(std::span<const float> s) {
    ++feeds;
    voiced += static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](float v) { return v != 0.0f; }));
    return {};
  }
  std::string get_transcript() {
    std::string t;
    for (std::size_t i = 0; i < feeds; ++i) t += (i ? " w" : "w") + std::to_string(i);
    return t;
  }
  Result<std::string> decode_full(std::span<const float>) {
    ++decodes;
    return std::string("decoded");
  }
};

// A live receiver that keeps every text it is given.
struct RecordingSink final : nemotron::stream::DeltaSink {
  std::mutex mu;
  std::vector<std::string> texts;
  void apply(const std::string& text) override {
    std::lock_guard lock(mu);
    texts.push_back(text);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return texts.size();
  }
};

}  // namespace korvale::testsupport
