// A local program without the token that keeps connections to the agent
// server cycling: each place holds one connection, reopened as soon as the
// server closes it or answers it. Half the places stay silent; the other
// half send a header without a token announcing an 8 MiB body (and the
// first bytes of it). One thread polls them all. Used by the tests and the
// hostile-clients benchmark.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvale::testsupport {

class HostileFlood {
 public:
  HostileFlood(std::uint16_t port, int places) : port_(port), fds_(static_cast<std::size_t>(places), -1) {
    header_ = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n" + std::string(16 * 1024, ' ');
    thread_ = std::thread([this] { run(); });
  }
  ~HostileFlood() { stop(); }
  HostileFlood(const HostileFlood&) = delete;
  HostileFlood& operator=(const HostileFlood&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int& fd : fds_)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  // Connections opened so far (each one a place taken again).
  std::uint64_t opened() const { return opened_.load(); }

 private:
  int open_one(std::size_t place) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    if (place % 2 == 1) (void)::send(fd, header_.data(), header_.size(), MSG_NOSIGNAL);
    opened_.fetch_add(1);
    return fd;
  }

  void run() {
    std::vector<pollfd> polls(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) fds_[i] = open_one(i);
        polls[i] = pollfd{fds_[i], POLLIN, 0};
      }
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (polls[i].revents == 0) continue;
        // Closed, or answered (401): go round again with a new connection.
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::string header_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> opened_{0};
  std::thread thread_;
};

}  // namespace korvale::testsupport
