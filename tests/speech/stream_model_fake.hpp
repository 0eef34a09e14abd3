// Stand-ins for live streaming tests.
//
// The lock of a streaming-model stand-in: holds the stand-in's own mutex `mu`
// and forwards each use to its methods of the same names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/nemotron_stream/stream.hpp"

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
