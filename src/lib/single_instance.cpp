#include "lib/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/plugins/deep_link.hpp"
#include "framework/transport.hpp"

namespace korvale_lib {

using namespace korvale;

bool forward_to_running_instance(int argc, const char* const* argv) {
  auto path = fw::transport::socket_path();
  if (!path) return false;
  auto fd = fw::transport::connect(*path);
  if (!fd) return false;
  auto urls = fw::plugins::DeepLinkPlugin::urls_from_argv(argc, argv);
  Json msg = Json::object();
  msg["id"] = 1;
  if (urls.empty()) {
    msg["platform"] = "reopen";
    msg["args"] = Json::object();
  } else {
    msg["platform"] = "deep-link";
    msg["args"] = Json::object({{"urls", urls}});
  }
  std::string line = fw::transport::to_line(msg) + "\n";
  bool sent = ::send(*fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  // Wait briefly for the running instance to take it.
  if (sent) {
    pollfd p{*fd, POLLIN, 0};
    char buf[512];
    if (::poll(&p, 1, 5000) > 0) (void)::read(*fd, buf, sizeof buf);
  }
  ::close(*fd);
  return sent;
}

Result<Launch> claim_or_hand_over(int argc, const char* const* argv) {
  // The owner may be between its checks and its exit; a few tries settle it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto claim = fw::transport::claim();
    if (!claim) return fail(claim.error());
    if (*claim == fw::transport::Claim::Claimed) return Launch::First;
    if (forward_to_running_instance(argc, argv)) return Launch::HandedOver;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("another instance holds the socket but does not answer");
}

}  // namespace korvale_lib
