#include "modules/remote/peer.hpp"

namespace korvale::remote::peer {

Result<std::shared_ptr<Peer>> create(session::DisplayControl, std::vector<ice::PeerIceServer>, std::string) {
  return std::unexpected(std::string(kUnavailable));
}

}  // namespace korvale::remote::peer
