#include "modules/remote/signalling/ice.hpp"

#include "modules/account/api_client/api_client.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/remote/status.hpp"

namespace korvale::remote::ice {

std::vector<PeerIceServer> to_peer_form(const IceServersOutput& out) {
  std::vector<PeerIceServer> servers;
  for (const auto& s : out.ice_servers)
    servers.push_back({s.urls, s.username.value_or(""), s.credential.value_or("")});
  return servers;
}

bool turn_available(const std::vector<PeerIceServer>& servers) {
  for (const auto& s : servers)
    for (const auto& u : s.urls)
      if (u.size() >= 4 && u.starts_with("turn")) return true;
  return false;
}

std::vector<PeerIceServer> fetch(const fw::AppHandle& app) {
  auto out = api_client::call_query<IceServersOutput>("remote.iceServers", Json(nullptr), auth::access_token(app));
  std::vector<PeerIceServer> servers = out ? to_peer_form(*out) : std::vector<PeerIceServer>{};
  status::set_ice(servers.size(), turn_available(servers));
  return servers;
}

}  // namespace korvale::remote::ice
