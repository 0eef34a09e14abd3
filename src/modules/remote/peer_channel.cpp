#include "modules/remote/peer_channel.hpp"

namespace korvale::remote::peer {
void serve_channel(session::DisplayControl, std::shared_ptr<rtc::DataChannel>) {}
}  // namespace korvale::remote::peer
