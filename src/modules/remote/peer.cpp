#include "modules/remote/peer.hpp"

#include <sstream>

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

Result<std::shared_ptr<Peer>> create(session::DisplayControl, std::vector<ice::PeerIceServer>, std::string) {
  return std::unexpected(std::string(kUnavailable));
}

}  // namespace korvale::remote::peer
