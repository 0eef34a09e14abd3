// The agents' HTTP transport when its handler tasks outlive the server: a
// task kept by the runtime after the handle has gone, then run or dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "board/mcp/agent_fixture.hpp"
#include "framework/agent_server/http.hpp"
#include "support/eventually.hpp"

namespace korvale {
namespace {

namespace as = agent_server;

TEST(HttpServerLifetime, HandlerTasksThatOutliveTheHandleTouchNothingGone) {
  enum class Then { drop_while_serving, drop_after_stop, run_after_stop };
  struct Case {
    const char* what;
    Then then;
    int status;  // what the peer reads before the close; 0: nothing
  };
  const std::vector<Case> cases = {
      {"dropped unrun while serving", Then::drop_while_serving, 503},
      {"dropped unrun after the handle has gone", Then::drop_after_stop, 0},
      {"run after the handle has gone", Then::run_after_stop, 0},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::vector<std::function<void()>> queued;  // the runtime's queue, never run by itself
    std::atomic<int> handled{0};
    auto listener = as::bind_loopback(0);
    ASSERT_TRUE(listener) << c.what;
    const std::uint16_t port = listener->port();
    auto server = as::HttpServer::serve(
        std::move(*listener),
        [&](as::HttpRequest&) {
          ++handled;
          return as::HttpResponse{200, {}, "ok"};
        },
        [&](std::function<void()> task) {
          std::lock_guard lock(mu);
          queued.push_back(std::move(task));
        },
        as::Options{}, {});
    testsupport::RawHttp conn(port);
    ASSERT_TRUE(conn.send_raw("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << c.what;
    ASSERT_TRUE(testsupport::eventually([&] {
      std::lock_guard lock(mu);
      return !queued.empty();
    })) << c.what;
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu);
      tasks.swap(queued);
    }
    std::optional<testsupport::RawResponse> answer;
    if (c.then == Then::drop_while_serving) {
      tasks.clear();
      answer = conn.read_response();
    }
    // The handle goes: the I/O ends and the connection is closed.
    server.reset();
    if (c.then == Then::run_after_stop)
      for (auto& t : tasks) t();
    // The task's hold on the server's state is the last one.
    tasks.clear();
    EXPECT_EQ(handled.load(), 0) << c.what;
    EXPECT_EQ(answer ? answer->status : 0, c.status) << c.what;
    EXPECT_FALSE(conn.read_response()) << c.what;
    EXPECT_TRUE(conn.closed_within(std::chrono::seconds(1))) << c.what;
  }
}

}  // namespace
}  // namespace korvale
