// STUN and TURN servers for the phone's connection, as the backend hands
// them out ("remote.iceServers"), in the form the WebRTC peer takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::ice {

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username, credential;
  static constexpr std::string_view json_name = "IceServer";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("urls", &IceServer::urls),
      // Absent or null: none (also missing trailing elements of the array form).
      util::defaulted("username", &IceServer::username),
      util::defaulted("credential", &IceServer::credential)};
};

struct IceServersOutput {
  std::vector<IceServer> ice_servers;
  static constexpr std::string_view json_name = "IceServersOutput";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("ice_servers", &IceServersOutput::ice_servers)};
};

// One server as the peer takes it: absent texts become empty.
struct PeerIceServer {
  std::vector<std::string> urls;
  std::string username, credential;
};

// The peer's form of a reply, in order.
std::vector<PeerIceServer> to_peer_form(const IceServersOutput& out);
// True when some URL of some server is a turn or turns URL.
bool turn_available(const std::vector<PeerIceServer>& servers);

// Asks the backend (bearer only when signed in); the empty list on any
// failure. Records the count and TURN availability in the status block.
std::vector<PeerIceServer> fetch(const fw::AppHandle& app);

}  // namespace korvale::remote::ice
