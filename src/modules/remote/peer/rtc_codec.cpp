// The codecs offered to the phone and their RTP caps. Compiled into both the
// program and libkorvale_rtc.so, which builds its tracks from the caps.
#include <fmt/format.h>

#include <cctype>

#include "modules/remote/peer/rtc.hpp"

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

}  // namespace korvale::remote::rtc
