// Around a hosting program in the end-to-end tests: the fake account
// backend's answers for a device that hosts, and the environment it reads
// (screen layout, hub, an unreachable network probe, no browser), unset again
// when the test ends.
#pragma once

#include <stdlib.h>

#include <string>

#include "support/fake_backend.hpp"

namespace korvale::testsupport {

// Registration (signed-in callers only), the ICE servers and the approval of
// a waiting phone.
inline void answer_hosting(AccountBackend& backend, Json ice_servers = Json::array()) {
  backend.on("remote.registerDevice", [&backend](const TrpcCall& c) {
    if (!backend.authorized(c)) return FakeBackend::unauthorized();
    return FakeBackend::data({{"device_id", "dev-1"}, {"remote_enabled", true}});
  });
  backend.on("remote.iceServers", [ice_servers](const TrpcCall&) {
    return FakeBackend::data({{"ice_servers", ice_servers}});
  });
  backend.on("remote.hostConnectNow", [](const TrpcCall&) {
    return FakeBackend::data({{"session_id", "s-1"}, {"device_id", "dev-1"}});
  });
}

class HostingEnv {
 public:
  explicit HostingEnv(const std::string& screen_layout) {
    ::setenv("KORVALE_SCREEN_LAYOUT", screen_layout.c_str(), 1);
    ::setenv("KORVALE_REMOTE_PROBE", "127.0.0.1:9", 1);
    ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  }
  ~HostingEnv() {
    for (const char* v : {"KORVALE_HUB_URL", "KORVALE_SCREEN_LAYOUT", "KORVALE_REMOTE_PROBE", "KORVALE_BROWSER"})
      ::unsetenv(v);
  }
  HostingEnv(const HostingEnv&) = delete;
  HostingEnv& operator=(const HostingEnv&) = delete;

  // The hub at `url`; korvale-phone's "hub PORT" line gives its port.
  static void set_hub(const std::string& url) { ::setenv("KORVALE_HUB_URL", url.c_str(), 1); }
  static void set_hub_port(const std::string& port) { set_hub("http://127.0.0.1:" + port); }
};

}  // namespace korvale::testsupport
