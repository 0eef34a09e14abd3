// The WebRTC stack as the peer uses it: one peer connection per viewer with
// sample-writing tracks and the data channels the phone opens.
//
// `open` builds a connection on GStreamer's webrtcbin (ICE through libnice,
// DTLS-SRTP, RTP packetisation of H.264 and Opus, SCTP data channels);
// `testing::FakeConnection` stands in for it where a test needs no media.
// The stack lives in libkorvale_rtc.so, which the program loads on the first
// `open` (rtc_table.hpp); when it cannot be loaded, `open` fails with the
// loader's reason and the program carries on.
//
// The stack's events (a data channel opened, gathering complete) arrive on
// the stack's own threads; the callbacks in `Events` must return quickly and
// hand any real work to a thread of their own. A connection released without
// `close` still stops its pipeline and frees its sockets and threads; it is
// never stopped from one of its own streaming threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/remote/signalling/ice.hpp"

namespace korvale::remote::rtc {

enum class Kind { Video, Audio };

// One codec as it is offered to the phone.
struct Codec {
  Kind kind = Kind::Video;
  std::string mime;  // "video/H264", "audio/opus"
  std::uint32_t clock_rate = 0;
  std::uint16_t channels = 0;
  std::string fmtp;  // "key=value;key=value"
  std::uint8_t payload_type = 0;
};
// The H.264 row (Baseline 4.0, packetisation mode 1, payload type 102).
Codec h264_codec();
// The Opus row (48 kHz stereo, payload type 111).
Codec opus_codec();
// The codec as RTP caps text ("application/x-rtp,media=video,…"). A track's
// codec preferences are these caps without the payload type (the answer
// keeps the offer's number for the codec) and with the track's SSRC.
std::string caps_text(const Codec& codec);

// The media stream and track a sending m-line announces.
struct TrackName {
  std::string stream;
  std::string track;
};
// `sdp` with every m-line that has a name in `names` (by its 0-based index
// among all m-lines) announcing it: one "a=msid:<stream> <track>" line in
// place of any it had, and the msid of each "a=ssrc:<n> msid:…" line
// replaced. Rejected m-lines (port 0) and those without a name stay as they
// are; line ends (CRLF or LF) are kept.
std::string name_tracks(std::string_view sdp, const std::vector<std::optional<TrackName>>& names);

// A session description in the standard JSON form {"type", "sdp"}.
struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;
};
// Reads the JSON form strictly: an object with string "type" ("offer",
// "answer", "pranswer" or "rollback") and string "sdp".
Result<SessionDescription> read_description(std::string_view json);
std::string write_description(const SessionDescription& d);

// One event of a data channel: a whole message, or anything else (open,
// error, buffer notices).
struct ChannelMessage {
  std::string bytes;
  bool binary = false;
};
struct ChannelOther {};
using ChannelEvent = std::variant<ChannelMessage, ChannelOther>;

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  // Sends one whole text message; fails when the channel is not open.
  virtual Result<void> send_text(std::string_view text) = 0;
  // The next event, in order; none once the channel is gone. Blocks.
  virtual std::optional<ChannelEvent> next() = 0;
  // Whether the channel's events have ended.
  virtual bool ended() const = 0;
};

// A local track that writes samples: H.264 access units (Annex B) or Opus
// packets, sent with the payload type the answer gave its m-line. Video is
// stamped as it is written; sound by the instant its first sample was taken
// (`sampled`, on the steady clock; none: now), kept in step by the sample
// count (sound_timeline.hpp).
class Track {
 public:
  virtual ~Track() = default;
  // Readies the track to send with `payload_type`, once the answer fixed its
  // m-line. Called by the connection's owner, on the thread that changes the
  // connection; `write_sample` (from the pumps) only sends.
  virtual Result<void> prepare(std::uint8_t /*payload_type*/) { return {}; }
  virtual Result<void> write_sample(std::span<const std::uint8_t> bytes, std::chrono::nanoseconds duration,
                                    std::uint8_t payload_type,
                                    std::optional<std::chrono::steady_clock::time_point> sampled) = 0;
};

struct Events {
  std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
  std::function<void()> on_gathering_complete;
  // The other side went away once the connection was up: the connection
  // failed or was closed from there, or its transport (the association of
  // the data channels among it) was lost. Called at most once, never after
  // `close`, on one of the stack's threads.
  std::function<void()> on_lost;
};

struct Config {
  std::vector<ice::PeerIceServer> ice_servers;
  // The one local address host candidates are gathered on ("0.0.0.0": the
  // stack's own choice of interfaces).
  std::string local_address;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // A sending track of `codec` in media stream `stream_id`; tracks are
  // matched to the offer's m-lines of their kind in the order added.
  virtual Result<std::shared_ptr<Track>> add_track(const Codec& codec, const std::string& stream_id,
                                                   const std::string& track_id, std::uint32_t ssrc) = 0;
  virtual Result<void> set_remote_description(const SessionDescription& d) = 0;
  virtual Result<SessionDescription> create_answer() = 0;
  virtual Result<void> set_local_description(const SessionDescription& d) = 0;
  // The local description with the candidates gathered so far.
  virtual std::optional<SessionDescription> local_description() = 0;
  // Ends the connection: the pipeline stops, every data channel ends. Safe twice.
  virtual Result<void> close() = 0;
};

using Factory = std::function<Result<std::unique_ptr<Connection>>(Config, Events)>;

// A connection on webrtcbin. Errors name the failed step.
Result<std::unique_ptr<Connection>> open(Config config, Events events);

// The ICE server URLs in webrtcbin's form: the first STUN URL as
// "stun://host:port" (later ones are logged and dropped), each TURN or TURNS
// URL as "turn(s)://user:credential@host:port…" with both percent-encoded.
struct StackIce {
  std::optional<std::string> stun;
  std::vector<std::string> turn;
};
StackIce stack_ice(const std::vector<ice::PeerIceServer>& servers);

}  // namespace korvale::remote::rtc
