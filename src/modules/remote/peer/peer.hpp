// The WebRTC endpoint of one viewer: one H.264 track per display slot, one
// Opus track and the phone's data channel, answering the phone's offer.
//
// The session owns peers through shared pointers: the peer slot holds the
// current one, the media forwarders borrow it for one write. `close` ends
// the connection and may be called more than once; a peer released without
// `close` still frees everything it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/encoder.hpp"
#include "modules/remote/signalling/ice.hpp"
#include "modules/remote/peer/rtc.hpp"
#include "modules/remote/session.hpp"

namespace korvale::remote::peer {

inline constexpr auto kGatheringWait = std::chrono::milliseconds(2500);

class Peer {
 public:
  virtual ~Peer() = default;
  // A video track for the display slot `ordinal`.
  virtual Result<void> add_display(std::uint32_t ordinal) = 0;
  virtual Result<void> add_audio() = 0;
  // The answer to `offer` (JSON text of a session description).
  virtual Result<std::string> answer(const std::string& offer) = 0;
  virtual Result<void> close() = 0;
  // True when the frame went to a track (a track for its ordinal exists and
  // its payload type is known); false when it was dropped.
  virtual Result<bool> write(const encoder::EncodedFrame& frame) = 0;
  virtual Result<void> write_audio(const audio::EncodedAudio& packet) = 0;
  // `fn` runs once when the viewer's side goes away on its own (the
  // connection failed or was closed from there, its transport was lost),
  // at once when that already happened; never after `close`. It runs on a
  // thread of the stack: it must return quickly and must not close the peer.
  virtual void on_lost(std::function<void()> fn) { (void)fn; }
};

// An offer that passed `check_offer`: its SDP and the session id and
// version of its origin ("o=") line.
struct CheckedOffer {
  std::string sdp;
  std::string session_id;
  std::string session_version;
  // The same offer again: the same SDP, or the same origin session id and
  // version (a phone that changes its offer raises the version).
  bool repeats(const CheckedOffer& other) const;
};

// Reads the offer (JSON text of a session description) strictly, before any
// peer is built for it: type "offer"; an SDP whose first line is "v=0", with
// an origin line of six fields, a session name line, every line of the form
// "x=…", at least one media section ("m=" with media, port, protocol and a
// format) and the data-channel section the phone always offers
// ("m=application" over SCTP carrying "webrtc-datachannel"). Errors begin
// with "bad offer: ".
Result<CheckedOffer> check_offer(std::string_view offer_json);

// The payload type of the `index`-th (0-based) media line of `sdp` that
// begins with `prefix` ("m=video " or "m=audio "): its first format, a
// decimal number 0–255 with an optional leading "+". None when there is no
// such line or the format is not such a number. Lines may end in CRLF.
std::optional<std::uint8_t> payload_type_for_kind(std::string_view sdp, std::string_view prefix, std::size_t index);

// A new peer that reaches the display thread through `control`, with the
// ICE servers and the one local address its candidates may use. The data
// channels the phone opens are served by `serve_channel` (peer_channel.hpp).
Result<std::shared_ptr<Peer>> create(session::DisplayControl control, std::vector<ice::PeerIceServer> ice_servers,
                                     std::string local_ip);
// The same on the connections `factory` makes.
Result<std::shared_ptr<Peer>> create_with(const rtc::Factory& factory, session::DisplayControl control,
                                          std::vector<ice::PeerIceServer> ice_servers, std::string local_ip);

// The SSRC of a new track at `since_epoch` (nanoseconds of the wall clock;
// negative: before the epoch): the sub-second part × 0x9E3779B1 modulo 2^32,
// at least 1.
std::uint32_t ssrc_at(std::int64_t since_epoch);

}  // namespace korvale::remote::peer
