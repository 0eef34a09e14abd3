#include "modules/remote/peer/rtc.hpp"

#include <fmt/format.h>

#include "modules/remote/signalling/signal.hpp"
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

}  // namespace korvale::remote::rtc
