// Stand-ins for the WebRTC stack: a data channel the test drives and a
// factory of connections that record what they were asked to do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/sync.hpp"
#include "modules/remote/peer/rtc.hpp"

namespace korvale::testsupport::fake_rtc {

using namespace korvale::remote::rtc;


// A data channel driven by the test: `push` delivers messages, `end` ends
// the events; sent texts are recorded. `fail_sends` makes sends fail.
class FakeChannel : public DataChannel {
 public:
  explicit FakeChannel(std::string label = "ctrl") : FakeChannel(std::move(label), fw::channel<ChannelEvent>()) {}
  std::string label() const override { return label_; }
  Result<void> send_text(std::string_view text) override;
  std::optional<ChannelEvent> next() override;
  bool ended() const override;

  void push(std::string text, bool binary = false);
  void push_other();
  void end();
  void fail_sends(bool fail);
  std::vector<std::string> sent() const;
  // Waits until at least `n` texts were sent.
  bool wait_sent(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  FakeChannel(std::string label, std::pair<fw::Sender<ChannelEvent>, fw::Receiver<ChannelEvent>> ends)
      : label_(std::move(label)), tx_(std::move(ends.first)), rx_(std::move(ends.second)) {}
  std::string label_;
  fw::Sender<ChannelEvent> tx_;
  fw::Receiver<ChannelEvent> rx_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> sent_;
  bool fail_ = false;
};

// What a fake connection was asked to do.
struct FakeLog {
  std::mutex mu;
  struct TrackRow {
    Codec codec;
    std::string stream_id, track_id;
    std::uint32_t ssrc = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> samples;  // size, payload type
  };
  std::vector<TrackRow> tracks;
  std::optional<SessionDescription> remote;
  std::string answer_sdp = "v=0\r\n";  // the answer create_answer hands out
  bool gather = true;                   // report gathering complete on set_local_description
  int closes = 0;
  Events events;
};

// A factory of fake connections that record into `log`.
Factory fake_factory(std::shared_ptr<FakeLog> log);



inline Result<void> FakeChannel::send_text(std::string_view text) {
  std::lock_guard lock(mu_);
  if (fail_) return std::unexpected(std::string("the channel is closed"));
  sent_.emplace_back(text);
  cv_.notify_all();
  return {};
}

inline std::optional<ChannelEvent> FakeChannel::next() { return rx_.recv(); }
inline bool FakeChannel::ended() const { return rx_.closed(); }
inline void FakeChannel::push(std::string text, bool binary) { tx_.send(ChannelMessage{std::move(text), binary}); }
inline void FakeChannel::push_other() { tx_.send(ChannelOther{}); }
inline void FakeChannel::end() { tx_.close(); }
inline void FakeChannel::fail_sends(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}
inline std::vector<std::string> FakeChannel::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}
inline bool FakeChannel::wait_sent(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
}


class FakeTrack : public Track {
 public:
  FakeTrack(std::shared_ptr<FakeLog> log, std::size_t row) : log_(std::move(log)), row_(row) {}
  Result<void> write_sample(std::span<const std::uint8_t> bytes, std::chrono::nanoseconds, std::uint8_t payload_type,
                            std::optional<std::chrono::steady_clock::time_point>) override {
    std::lock_guard lock(log_->mu);
    log_->tracks[row_].samples.emplace_back(bytes.size(), payload_type);
    return {};
  }

 private:
  std::shared_ptr<FakeLog> log_;
  std::size_t row_;
};

class FakeConnection : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}
  Result<std::shared_ptr<Track>> add_track(const Codec& codec, const std::string& stream_id,
                                           const std::string& track_id, std::uint32_t ssrc) override {
    std::lock_guard lock(log_->mu);
    log_->tracks.push_back({codec, stream_id, track_id, ssrc, {}});
    return std::make_shared<FakeTrack>(log_, log_->tracks.size() - 1);
  }
  Result<void> set_remote_description(const SessionDescription& d) override {
    std::lock_guard lock(log_->mu);
    log_->remote = d;
    return {};
  }
  Result<SessionDescription> create_answer() override {
    std::lock_guard lock(log_->mu);
    return SessionDescription{"answer", log_->answer_sdp};
  }
  Result<void> set_local_description(const SessionDescription& d) override {
    bool gather = false;
    {
      std::lock_guard lock(log_->mu);
      local_ = d;
      gather = log_->gather;
    }
    if (gather && log_->events.on_gathering_complete) log_->events.on_gathering_complete();
    return {};
  }
  std::optional<SessionDescription> local_description() override {
    std::lock_guard lock(log_->mu);
    return local_;
  }
  Result<void> close() override {
    std::lock_guard lock(log_->mu);
    ++log_->closes;
    return {};
  }

 private:
  std::shared_ptr<FakeLog> log_;
  std::optional<SessionDescription> local_;
};


inline Factory fake_factory(std::shared_ptr<FakeLog> log) {
  return [log](Config, Events events) -> Result<std::unique_ptr<Connection>> {
    {
      std::lock_guard lock(log->mu);
      log->events = std::move(events);
    }
    return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(log));
  };
}


}  // namespace korvale::testsupport::fake_rtc
