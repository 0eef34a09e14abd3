#include "modules/remote/rtc.hpp"

#include <fmt/format.h>

#include "modules/remote/signal.hpp"
#include "util/log.hpp"

namespace korvale::remote::rtc {

Codec h264_codec() {
  return {Kind::Video, "video/H264", 90000, 0, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028",
          102};
}

Codec opus_codec() {
  return {Kind::Audio, "audio/opus", 48000, 2, "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1", 111};
}

std::string caps_text(const Codec& c) {
  const auto slash = c.mime.find('/');
  std::string name = slash == std::string::npos ? c.mime : c.mime.substr(slash + 1);
  for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string out = fmt::format("application/x-rtp,media={},encoding-name={},clock-rate={},payload={}",
                                c.kind == Kind::Video ? "video" : "audio", name, c.clock_rate, c.payload_type);
  if (c.channels > 0) out += fmt::format(",encoding-params=(string){}", c.channels);
  std::string_view rest = c.fmtp;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    out += fmt::format(",{}=(string){}", pair.substr(0, eq), pair.substr(eq + 1));
  }
  return out;
}

Result<SessionDescription> read_description(std::string_view json) {
  Json j = Json::parse(json, nullptr, false);
  if (j.is_discarded()) return std::unexpected(std::string("expected a JSON session description"));
  if (!j.is_object()) return std::unexpected(std::string("expected an object with \"type\" and \"sdp\""));
  auto type = j.find("type");
  if (type == j.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(std::string("invalid type: `type` must be a string"));
  const auto t = type->get<std::string>();
  if (t != "offer" && t != "answer" && t != "pranswer" && t != "rollback")
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of `offer`, `pranswer`, `answer`, `rollback`", t));
  auto sdp = j.find("sdp");
  if (sdp == j.end()) return std::unexpected(std::string("missing field `sdp`"));
  if (!sdp->is_string()) return std::unexpected(std::string("invalid type: `sdp` must be a string"));
  return SessionDescription{t, sdp->get<std::string>()};
}

std::string write_description(const SessionDescription& d) {
  Json j = Json::object();
  j["type"] = d.type;
  j["sdp"] = d.sdp;
  return j.dump();
}

StackIce stack_ice(const std::vector<ice::PeerIceServer>& servers) {
  StackIce out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      const auto colon = url.find(':');
      if (colon == std::string::npos) continue;
      const std::string scheme = url.substr(0, colon);
      std::string rest = url.substr(colon + 1);
      if (rest.starts_with("//")) rest.erase(0, 2);
      if (scheme == "stun" || scheme == "stuns") {
        if (out.stun) util::log_raw(fmt::format("remote: one STUN server is used; {} is left out", url));
        else out.stun = "stun://" + rest;
      } else if (scheme == "turn" || scheme == "turns") {
        out.turn.push_back(fmt::format("{}://{}:{}@{}", scheme, signal::encode_token(server.username),
                                       signal::encode_token(server.credential), rest));
      }
    }
  }
  return out;
}

namespace testing {

Result<void> FakeChannel::send_text(std::string_view text) {
  std::lock_guard lock(mu_);
  if (fail_) return std::unexpected(std::string("the channel is closed"));
  sent_.emplace_back(text);
  cv_.notify_all();
  return {};
}

std::optional<ChannelEvent> FakeChannel::next() { return rx_.recv(); }
bool FakeChannel::ended() const { return rx_.closed(); }
void FakeChannel::push(std::string text, bool binary) { tx_.send(ChannelMessage{std::move(text), binary}); }
void FakeChannel::push_other() { tx_.send(ChannelOther{}); }
void FakeChannel::end() { tx_.close(); }
void FakeChannel::fail_sends(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}
std::vector<std::string> FakeChannel::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}
bool FakeChannel::wait_sent(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
}

namespace {

class FakeTrack : public Track {
 public:
  FakeTrack(std::shared_ptr<FakeLog> log, std::size_t row) : log_(std::move(log)), row_(row) {}
  Result<void> write_sample(std::span<const std::uint8_t> bytes, std::chrono::nanoseconds,
                            std::uint8_t payload_type) override {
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

}  // namespace

Factory fake_factory(std::shared_ptr<FakeLog> log) {
  return [log](Config, Events events) -> Result<std::unique_ptr<Connection>> {
    {
      std::lock_guard lock(log->mu);
      log->events = std::move(events);
    }
    return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(log));
  };
}

}  // namespace testing

}  // namespace korvale::remote::rtc
