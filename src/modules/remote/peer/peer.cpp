#include "modules/remote/peer/peer.hpp"

#include "modules/remote/host_app.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>

#include "modules/remote/host_app.hpp"
#include "modules/remote/peer/peer_channel.hpp"
#include "util/log.hpp"

namespace korvale::remote::peer {

std::optional<std::uint8_t> payload_type_for_kind(std::string_view sdp, std::string_view prefix, std::size_t index) {
  std::size_t seen = 0;
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    std::string_view line = sdp.substr(0, nl);
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(prefix)) continue;
    if (seen++ < index) continue;
    std::istringstream words{std::string(line)};
    std::string media, port, proto, format;
    if (!(words >> media >> port >> proto >> format)) return std::nullopt;
    std::string_view digits = format;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

namespace {

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

// A media section: its "m=" line split into words, and its attribute lines.
struct MediaSection {
  std::vector<std::string> words;
  std::vector<std::string_view> attributes;
};

bool carries_data_channel(const MediaSection& m) {
  if (m.words[0] != "m=application" || m.words[2].find("SCTP") == std::string::npos) return false;
  if (std::find(m.words.begin() + 3, m.words.end(), "webrtc-datachannel") != m.words.end()) return true;
  // The older form names the protocol in an sctpmap attribute.
  return std::any_of(m.attributes.begin(), m.attributes.end(), [](std::string_view a) {
    return a.starts_with("a=sctpmap:") && a.find(" webrtc-datachannel") != std::string_view::npos;
  });
}

}  // namespace

bool CheckedOffer::repeats(const CheckedOffer& other) const {
  return sdp == other.sdp || (session_id == other.session_id && session_version == other.session_version);
}

Result<CheckedOffer> check_offer(std::string_view offer_json) {
  auto bad = [](std::string why) { return std::unexpected("bad offer: " + std::move(why)); };
  auto desc = rtc::read_description(offer_json);
  if (!desc) return bad(desc.error());
  if (desc->type != "offer") return bad(fmt::format("a description of type `{}`, not an offer", desc->type));
  CheckedOffer out;
  out.sdp = desc->sdp;
  std::vector<std::string_view> lines;
  for (std::string_view rest = desc->sdp; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  if (lines.empty() || lines[0] != "v=0") return bad("the SDP does not begin with \"v=0\"");
  bool named = false, has_origin = false;
  std::vector<MediaSection> media;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=')
      return bad(fmt::format("SDP line {} is not of the form x=value", i + 1));
    if (line.starts_with("m=")) {
      auto words = words_of(line);
      if (words.size() < 4) return bad(fmt::format("SDP line {} is not a whole media line", i + 1));
      media.push_back(MediaSection{std::move(words), {}});
    } else if (!media.empty()) {
      media.back().attributes.push_back(line);
    } else if (line.starts_with("o=")) {
      const auto words = words_of(line.substr(2));
      if (words.size() != 6) return bad("the SDP's origin line does not have six fields");
      has_origin = true;
      out.session_id = words[1];
      out.session_version = words[2];
    } else if (line.starts_with("s=")) {
      named = true;
    }
  }
  if (!has_origin) return bad("the SDP has no origin line");
  if (!named) return bad("the SDP has no session name line");
  if (media.empty()) return bad("the SDP has no media section");
  if (std::none_of(media.begin(), media.end(), carries_data_channel)) return bad("the SDP has no data-channel section");
  return out;
}

std::uint32_t ssrc_at(std::int64_t since_epoch) {
  constexpr std::uint32_t kGolden = 0x9E3779B1u;
  if (since_epoch < 0) return kGolden;
  const auto nanos = static_cast<std::uint64_t>(since_epoch % 1'000'000'000);
  const auto ssrc = static_cast<std::uint32_t>(nanos * kGolden);
  return ssrc <= 1 ? 1 : ssrc;
}

namespace {

constexpr std::string_view kStream = "korvale-remote";

void log(const std::string& line) { util::log_raw(line); }

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::size_t video_lines(std::string_view sdp) {
  std::size_t n = 0;
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    if (sdp.substr(0, nl).starts_with("m=video ")) ++n;
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
  }
  return n;
}

// Set once when ICE gathering completes; waited for by `answer`.
struct Gathering {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void set() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return done; });
  }
};

// Who is told that the viewer's side went away; the news may come before
// anyone asks.
struct LostHook {
  std::mutex mu;
  bool lost = false;
  std::function<void()> fn;

  void fire() {
    std::function<void()> call;
    {
      std::lock_guard lock(mu);
      if (lost) return;
      lost = true;
      call = std::move(fn);
    }
    if (call) call();
  }
  void set(std::function<void()> f) {
    {
      std::lock_guard lock(mu);
      if (!lost) {
        fn = std::move(f);
        return;
      }
    }
    if (f) f();
  }
  void clear() {
    std::lock_guard lock(mu);
    lost = true;
    fn = nullptr;
  }
};

struct DisplayTrack {
  std::shared_ptr<rtc::Track> track;
  std::size_t mline = 0;
  std::uint32_t ordinal = 0;
  std::uint32_t ssrc = 0;
  std::shared_ptr<std::atomic<bool>> announced = std::make_shared<std::atomic<bool>>(false);
};

struct AudioTrack {
  std::shared_ptr<rtc::Track> track;
  std::size_t mline = 0;
  std::uint32_t ssrc = 0;
  std::shared_ptr<std::atomic<bool>> announced = std::make_shared<std::atomic<bool>>(false);
};

class RtcPeer : public Peer {
 public:
  RtcPeer(std::unique_ptr<rtc::Connection> conn, std::shared_ptr<Gathering> gathering,
          std::shared_ptr<ChannelServer> channels, std::shared_ptr<LostHook> lost)
      : video_(rtc::h264_codec()), audio_codec_(rtc::opus_codec()), conn_(std::move(conn)),
        gathering_(std::move(gathering)), channels_(std::move(channels)), lost_(std::move(lost)) {}

  void on_lost(std::function<void()> fn) override { lost_->set(std::move(fn)); }
  ~RtcPeer() override {
    (void)conn_->close();
    host_app::release_in_task(std::move(channels_));
  }

  Result<void> add_display(std::uint32_t ordinal) override {
    const std::string id = fmt::format("display-{}", ordinal);
    const auto ssrc = fresh_ssrc();
    auto track = conn_->add_track(video_, std::string(kStream), id, ssrc);
    if (!track) return std::unexpected("add_track: " + track.error());
    std::lock_guard lock(tracks_mu_);
    DisplayTrack t;
    t.track = std::move(*track);
    t.mline = tracks_.size();
    t.ordinal = ordinal;
    t.ssrc = ssrc;
    tracks_.push_back(std::move(t));
    return {};
  }

  Result<void> add_audio() override {
    const auto ssrc = fresh_ssrc();
    auto track = conn_->add_track(audio_codec_, std::string(kStream), "system-audio", ssrc);
    if (!track) return std::unexpected("add_track(audio): " + track.error());
    std::lock_guard lock(audio_mu_);
    AudioTrack t;
    t.track = std::move(*track);
    t.ssrc = ssrc;
    audio_ = std::move(t);
    return {};
  }

  Result<std::string> answer(const std::string& offer) override {
    auto desc = rtc::read_description(offer);
    if (!desc) return std::unexpected("bad offer: " + desc.error());
    log(fmt::format("remote: offer candidates — host {}, srflx {}, relay {}", count_of(desc->sdp, "typ host"),
                    count_of(desc->sdp, "typ srflx"), count_of(desc->sdp, "typ relay")));
    if (auto r = conn_->set_remote_description(*desc); !r) return with_step("set_remote_description", r.error());
    auto answer = conn_->create_answer();
    if (!answer) return with_step("create_answer", answer.error());
    if (auto r = conn_->set_local_description(*answer); !r) return with_step("set_local_description", r.error());
    gathering_->wait(kGatheringWait);
    auto local = conn_->local_description();
    if (!local) return std::unexpected(std::string("no local description"));
    {
      // The answer fixes the payload types; frames and packets read them from here.
      Negotiated n;
      const std::size_t video_lines = count_of(local->sdp, "m=video ");
      for (std::size_t i = 0; i < video_lines; ++i) n.video.push_back(payload_type_for_kind(local->sdp, "m=video ", i));
      n.audio = payload_type_for_kind(local->sdp, "m=audio ", 0);
      prepare_tracks(n.video, n.audio);
      std::lock_guard lock(negotiated_mu_);
      negotiated_ = std::move(n);
    }
    std::size_t tracks = 0;
    {
      std::lock_guard lock(tracks_mu_);
      tracks = tracks_.size();
    }
    log(fmt::format("remote: answered with {} video m-line(s) for {} track(s)", video_lines(local->sdp), tracks));
    return rtc::write_description(rtc::SessionDescription{"answer", local->sdp});
  }

  // The connection's close ends its channels; their readers are joined off
  // the calling thread.
  Result<void> close() override {
    lost_->clear();
    auto r = conn_->close();
    std::shared_ptr<ChannelServer> channels;
    {
      std::lock_guard lock(channels_mu_);
      channels = std::move(channels_);
    }
    host_app::release_in_task(std::move(channels));
    if (!r) return std::unexpected("close: " + r.error());
    return {};
  }

  Result<bool> write(const encoder::EncodedFrame& frame) override {
    DisplayTrack t;
    bool was_announced = false;
    {
      std::lock_guard lock(tracks_mu_);
      auto it = std::find_if(tracks_.begin(), tracks_.end(),
                             [&](const DisplayTrack& d) { return d.ordinal == frame.ordinal; });
      if (it == tracks_.end()) return false;
      t = *it;
    }
    was_announced = t.announced->exchange(true);
    const auto pt = negotiated_payload_type(t.mline);
    if (!was_announced)
      log(fmt::format("remote: display {} -> m-line {}, payload type {}", t.ordinal, t.mline, debug_form(pt)));
    if (!pt) return false;
    const std::uint32_t fps = frame.fps < 1 ? 1 : frame.fps;
    const auto duration = std::chrono::nanoseconds(1'000'000'000 / fps);
    if (auto r = t.track->write_sample(frame.bytes, duration, *pt, std::nullopt); !r) return std::unexpected(normalise(r.error(), "write_sample: "));
    return true;
  }

  Result<void> write_audio(const audio::EncodedAudio& packet) override {
    AudioTrack t;
    {
      std::lock_guard lock(audio_mu_);
      if (!audio_) return {};
      t = *audio_;
    }
    const bool was_announced = t.announced->exchange(true);
    std::optional<std::uint8_t> pt;
    {
      std::lock_guard lock(negotiated_mu_);
      pt = negotiated_.audio;
    }
    if (!was_announced) log(fmt::format("remote: system audio -> m-line {}, payload type {}", t.mline, debug_form(pt)));
    if (!pt) return {};
    if (auto r = t.track->write_sample(packet.bytes, packet.duration, *pt, packet.sampled); !r)
      return std::unexpected(normalise(r.error(), "write_sample(audio): "));
    return {};
  }

 private:
  // Builds what each negotiated track sends through, here on the session's
  // thread, before any frame or packet is written.
  void prepare_tracks(const std::vector<std::optional<std::uint8_t>>& video, std::optional<std::uint8_t> audio_pt) {
    std::vector<DisplayTrack> tracks;
    {
      std::lock_guard lock(tracks_mu_);
      tracks = tracks_;
    }
    for (const auto& t : tracks) {
      if (t.mline >= video.size() || !video[t.mline]) continue;
      if (auto r = t.track->prepare(*video[t.mline]); !r)
        log(fmt::format("remote: display {} cannot send: {}", t.ordinal, r.error()));
    }
    std::optional<AudioTrack> audio;
    {
      std::lock_guard lock(audio_mu_);
      audio = audio_;
    }
    if (audio && audio_pt)
      if (auto r = audio->track->prepare(*audio_pt); !r) log(fmt::format("remote: system audio cannot send: {}", r.error()));
  }

  static Result<std::string> with_step(std::string_view step, const std::string& error) {
    // The stack's texts already name their step.
    if (error.starts_with(step)) return std::unexpected(error);
    return std::unexpected(fmt::format("{}: {}", step, error));
  }
  static std::string normalise(const std::string& error, std::string_view prefix) {
    std::string_view rest = error;
    if (rest.starts_with("write_sample: ")) rest.remove_prefix(std::string_view("write_sample: ").size());
    return std::string(prefix) + std::string(rest);
  }
  static std::string debug_form(std::optional<std::uint8_t> pt) {
    return pt ? fmt::format("Some({})", *pt) : std::string("None");
  }

  std::optional<std::uint8_t> negotiated_payload_type(std::size_t index) {
    std::lock_guard lock(negotiated_mu_);
    return index < negotiated_.video.size() ? negotiated_.video[index] : std::nullopt;
  }

  // A new SSRC, distinct from every other of this peer.
  std::uint32_t fresh_ssrc() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::uint32_t ssrc = ssrc_at(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    std::lock_guard lock(ssrc_mu_);
    while (ssrcs_.contains(ssrc) || ssrc <= 1) ssrc += 0x9E3779B1u;
    ssrcs_.insert(ssrc);
    return ssrc;
  }

  rtc::Codec video_, audio_codec_;
  std::unique_ptr<rtc::Connection> conn_;
  std::shared_ptr<Gathering> gathering_;
  std::mutex channels_mu_;
  std::shared_ptr<ChannelServer> channels_;
  std::mutex tracks_mu_;
  std::vector<DisplayTrack> tracks_;
  // Payload types of the answer's video m-lines (in order) and its audio m-line.
  struct Negotiated {
    std::vector<std::optional<std::uint8_t>> video;
    std::optional<std::uint8_t> audio;
  };
  std::mutex negotiated_mu_;
  Negotiated negotiated_;
  std::mutex audio_mu_;
  std::optional<AudioTrack> audio_;
  std::mutex ssrc_mu_;
  std::set<std::uint32_t> ssrcs_;
  std::shared_ptr<LostHook> lost_;
};

}  // namespace

Result<std::shared_ptr<Peer>> create_with(const rtc::Factory& factory, session::DisplayControl control,
                                          std::vector<ice::PeerIceServer> ice_servers, std::string local_ip) {
  auto gathering = std::make_shared<Gathering>();
  rtc::Events events;
  events.on_gathering_complete = [gathering] { gathering->set(); };
  auto lost = std::make_shared<LostHook>();
  events.on_lost = [lost] { lost->fire(); };
  auto channels = std::make_shared<ChannelServer>();
  events.on_data_channel = [control, weak = std::weak_ptr<ChannelServer>(channels)](
                               std::shared_ptr<rtc::DataChannel> channel) {
    if (auto server = weak.lock()) server->serve(control, std::move(channel));
  };
  auto conn = factory(rtc::Config{std::move(ice_servers), std::move(local_ip)}, std::move(events));
  if (!conn) {
    const auto& e = conn.error();
    return std::unexpected(e.starts_with("peer connection: ") ? e : "peer connection: " + e);
  }
  return std::shared_ptr<Peer>(std::make_shared<RtcPeer>(std::move(*conn), std::move(gathering), std::move(channels),
                                                          std::move(lost)));
}

Result<std::shared_ptr<Peer>> create(session::DisplayControl control, std::vector<ice::PeerIceServer> ice_servers,
                                     std::string local_ip) {
  return create_with(&rtc::open, std::move(control), std::move(ice_servers), std::move(local_ip));
}

}  // namespace korvale::remote::peer
