// Long message lines against the real program: what clients that send lines
// of hundreds of MiB, stall halfway, or quit the program meanwhile, may do to
// others and to its memory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/transport.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace tp = fw::transport;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The program is instrumented too: its resident size says nothing there.
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif

constexpr size_t kMiB = size_t{1} << 20;

// A connection that writes a long line in pieces, as a client saving a big
// board does, and reads the replies.
class LineSender {
 public:
  LineSender() {
    auto path = tp::socket_path();
    EXPECT_TRUE(path.has_value());
    if (!path) return;
    auto fd = tp::connect(*path);
    EXPECT_TRUE(fd.has_value()) << fd.error();
    fd_ = fd.value_or(-1);
  }
  ~LineSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;

  // Writes the start of a call whose argument is a text of `text` bytes, and
  // `sent` bytes of that text; false once the program takes no more.
  bool begin(int id, size_t sent) {
    return write(R"({"id":)" + std::to_string(id) + R"(,"command":"net_state_get","window":"main","args":{"text":")") &&
           more(sent);
  }
  bool more(size_t bytes) {
    const std::string piece(kMiB, 'a');
    for (size_t done = 0; done < bytes; done += piece.size())
      if (!write(std::string_view(piece).substr(0, std::min(piece.size(), bytes - done)))) return false;
    return true;
  }
  bool end() { return write("\"}}\n"); }
  // A whole line: `text` bytes of text in a call.
  bool line(int id, size_t text) { return begin(id, text) && end(); }

  // The next reply; null on close or after `limit`.
  Json next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        Json j = Json::parse(buf_.substr(0, nl), nullptr, false);
        buf_.erase(0, nl + 1);
        return j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True once the program has closed the connection (after what it wrote).
  bool closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

 private:
  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

// A size the kernel keeps for the program ("VmHWM:" its peak resident size
// so far, "VmRSS:" its resident size now), in bytes.
size_t status_bytes(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoul(line.substr(field.size())) * 1024;
  return 0;
}

}  // namespace

// A client stalls 150 MiB into a line and sends nothing more. Another
// client's line of 300 MiB (whose parse alone counts for more than the whole
// line budget) is served meanwhile, and a small call too; the stalled client
// gets "message too long" once it has sent nothing for 30 s, and is closed.
TEST(LongLinesProgram, AStalledHalfLineHoldsUpNoOtherAndIsClosedAfterThirtySeconds) {
  TempHome home;
  ProgramSession program;
  ASSERT_TRUE(program.start());

  LineSender stalled;
  ASSERT_TRUE(stalled.begin(1, 150 * kMiB));
  const auto stalled_since = std::chrono::steady_clock::now();

  LineSender other;
  ASSERT_TRUE(other.line(2, 300 * kMiB));
  const Json reply = other.next(60s);
  ASSERT_TRUE(reply.is_object()) << "no reply to the long line";
  EXPECT_EQ(reply["id"], 2);
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_TRUE(program.invoke("net_state_get").contains("ok"));

  const Json refused = stalled.next(90s);
  const auto stalled_for = std::chrono::steady_clock::now() - stalled_since;
  EXPECT_EQ(refused, (Json{{"id", nullptr}, {"error", "message too long"}}));
  EXPECT_GE(stalled_for, 29s);
  EXPECT_TRUE(stalled.closed(20s));
  EXPECT_TRUE(program.invoke("net_state_get").contains("ok"));
}

// Eight clients send a line of 1 GiB each at once: each is answered
// "message too long" (the cap is 512 MiB). While they wait for room the
// lines share the line budget, and one of them at a time goes past it up to
// the cap (so that lines waiting for room never wait on each other for
// good): what the program holds for them stays within the budget and that
// one line, 1 GiB over what it held before, in whatever order they come.
TEST(LongLinesProgram, GibibyteLinesAtOnceAreRefusedWithinTheBudgetAndOneLinePastIt) {
  if (!kRssMeaningful) GTEST_SKIP() << "resident size is not meaningful under a sanitizer";
  TempHome home;
  ProgramSession program;
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.invoke("net_state_get").contains("ok"));
  const size_t before = status_bytes(program.pid(), "VmRSS:");

  constexpr int kClients = 8;
  std::vector<Json> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&replies, i] {
      LineSender c;
      (void)c.line(10 + i, size_t{1} << 30);  // the program stops taking it at its cap
      replies[i] = c.next(120s);
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(replies[i], (Json{{"id", nullptr}, {"error", "message too long"}})) << "client " << i;
  const size_t peak = status_bytes(program.pid(), "VmHWM:");
  std::printf("[ memory   ] peak resident size %.0f MB, %.0f MB before the lines\n", static_cast<double>(peak) / 1e6,
              static_cast<double>(before) / 1e6);
  // The chunks in flight between the socket and the lines: a few MiB.
  constexpr size_t kSlack = size_t{32} << 20;
  EXPECT_LT(peak - std::min(peak, before), tp::kLineBudget + tp::kDefaultMaxLine + kSlack)
      << "peak resident size";
  EXPECT_TRUE(program.invoke("net_state_get").contains("ok"));
}

// The program is told to quit while a long line is parsed off its I/O
// threads: it ends as any quit does, and what the parse still held (its
// connection, the server's event loops) is not used once freed. A line of a
// few MiB: under a sanitizer its parse outlasts the server's stop and ends
// before the exit's drain bound, so a use after free is reported (the
// sanitizer stage fails on any report).
TEST(LongLinesProgram, QuittingWhileALongLineIsParsedEndsCleanly) {
  TempHome home;
  ProgramSession program;
  ASSERT_TRUE(program.start());
  // The first quit waits a moment for the boards to be saved; the second,
  // sent as soon as the line is, ends the program at once.
  EXPECT_TRUE(program.input("exit").contains("ok"));
  LineSender sender;
  ASSERT_TRUE(sender.line(1, 8 * kMiB));
  const std::string log = program.exit();
  EXPECT_EQ(program.exit_code(), 0) << log;
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
}
