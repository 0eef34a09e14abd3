#include "modules/remote/peer/rtc.hpp"

#include <fmt/format.h>

#include "modules/remote/peer/rtc_table.hpp"
#include "modules/remote/signalling/signal.hpp"
#include "util/log.hpp"

namespace korvale::remote::rtc {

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

namespace table {

Result<std::unique_ptr<Connection>> open_with(const Library& library, Config config, Events events) {
  const auto& t = library.table();
  if (!t) return std::unexpected("peer connection: cannot load the WebRTC stack: " + t.error());
  Opening opening{stack_ice(config.ice_servers), std::move(config.local_address), &util::log_raw};
  return (*t)->open(std::move(opening), std::move(events));
}

}  // namespace table

Result<std::unique_ptr<Connection>> open(Config config, Events events) {
  static const table::Library library(table::kLibrary, table::kEntry, table::kAbi);
  return table::open_with(library, std::move(config), std::move(events));
}

}  // namespace korvale::remote::rtc
