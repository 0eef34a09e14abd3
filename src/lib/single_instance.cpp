#include "lib/single_instance.hpp"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "framework/plugins/deep_link.hpp"
#include "framework/transport.hpp"

namespace korvale_lib {

using namespace korvale;

bool forward_to_running_instance(int argc, const char* const* argv) {
  auto path = fw::transport::socket_path();
  if (!path) return false;
  auto fd = fw::transport::connect(*path);
  if (!fd) return false;  // nobody listening: we are the first instance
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
  bool sent = ::write(*fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Wait briefly for the running instance to take it.
  if (sent) {
    pollfd p{*fd, POLLIN, 0};
    char buf[512];
    if (::poll(&p, 1, 5000) > 0) (void)::read(*fd, buf, sizeof buf);
  }
  ::close(*fd);
  return sent;
}

}  // namespace korvale_lib
