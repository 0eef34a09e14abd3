// The codecs offered to the phone and their RTP caps. Compiled into both the
// program and libkorvale_rtc.so, which builds its tracks from the caps.
#include <fmt/format.h>

#include <cctype>
#include <sstream>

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

std::string name_tracks(std::string_view sdp, const std::vector<std::optional<TrackName>>& names) {
  std::string out;
  out.reserve(sdp.size() + names.size() * 48);
  const std::string_view eol = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const TrackName* current = nullptr;  // the name of the m-line being copied
  auto close_section = [&] {
    if (current) out += fmt::format("a=msid:{} {}{}", current->stream, current->track, eol);
    current = nullptr;
  };
  std::size_t index = 0;  // m-lines seen so far
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    std::string_view line = sdp.substr(0, nl);
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.starts_with("m=")) {
      close_section();
      std::istringstream words{std::string(line)};
      std::string media, port;
      words >> media >> port;
      if (index < names.size() && names[index] && port != "0") current = &*names[index];
      ++index;
    } else if (current && line.starts_with("a=msid:")) {
      continue;  // replaced by the track's own at the section's end
    } else if (current && line.starts_with("a=ssrc:")) {
      const auto space = line.find(' ');
      if (space != std::string_view::npos && line.substr(space + 1).starts_with("msid:")) {
        out += fmt::format("{} msid:{} {}{}", line.substr(0, space), current->stream, current->track, eol);
        continue;
      }
    }
    out += line;
    out += eol;
  }
  close_section();
  return out;
}

}  // namespace korvale::remote::rtc
