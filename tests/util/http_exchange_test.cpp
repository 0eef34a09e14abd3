// The one HTTP exchange against a loopback server: what goes out, the body
// kept up to its cap, and the handlers of a streaming caller ending the
// transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "support/loopback_http.hpp"
#include "util/http_exchange.hpp"

namespace korvale::util::http {
namespace {

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;
using namespace std::chrono_literals;

TEST(HttpExchange, SendsTheRequestAndKeepsTheBodyUpToItsCap) {
  LoopbackHttpServer server([](const HttpRequest& r) {
    if (r.path() == "/big") return HttpResponse{.status = 200, .body = std::string(64, 'x')};
    if (r.path() == "/declared")
      return HttpResponse{.status = 200, .body = std::string(8, 'x'), .content_length = 1 << 20};
    return HttpResponse{.status = 201, .headers = {{"X-Echo", r.header("x-token").value_or("")}}, .body = r.method + ":" + r.body};
  });
  struct Case {
    std::string what, path;
    std::optional<std::string> body;
    std::size_t cap;
    bool refuse_declared;
    CURLcode code;
    long status;
    bool too_large;
    std::string kept;
  } cases[] = {
      {"a GET", "/echo", std::nullopt, 1024, false, CURLE_OK, 201, false, "GET:"},
      {"a POST with its body", "/echo", std::string("{\"a\":1}"), 1024, false, CURLE_OK, 201, false, "POST:{\"a\":1}"},
      {"an empty POST", "/echo", std::string(), 1024, false, CURLE_OK, 201, false, "POST:"},
      {"a body at the cap", "/big", std::nullopt, 64, false, CURLE_OK, 200, false, std::string(64, 'x')},
      {"a body past the cap", "/big", std::nullopt, 63, false, CURLE_WRITE_ERROR, 200, true, ""},
      {"a declared length past the cap", "/declared", std::nullopt, 1024, true, CURLE_FILESIZE_EXCEEDED, 200, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.url = server.base_url() + c.path;
    r.headers = {"X-Token: secret"};
    r.body = c.body;
    r.max_body = c.cap;
    r.refuse_declared_oversize = c.refuse_declared;
    r.timeout = 20s;
    auto out = exchange(r);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->code, c.code) << out->reason();
    EXPECT_EQ(out->status, c.status);
    if (c.code != CURLE_FILESIZE_EXCEEDED) {
      EXPECT_TRUE(out->head_arrived);
    }
    EXPECT_EQ(out->too_large, c.too_large);
    if (!c.too_large) {
      EXPECT_EQ(out->body, c.kept);
    }
  }
  const auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().header("x-token"), "secret");
}

TEST(HttpExchange, StreamingHandlersSeeTheAnswerAndEndTheTransfer) {
  LoopbackHttpServer server([](const HttpRequest& r) {
    HttpResponse res{.status = 206, .headers = {{"Content-Range", "bytes 3-9/10"}}, .body = "abcdefg"};
    if (r.path() == "/slow") {
      res.trickle = 1;
      res.trickle_delay = 100ms;
    }
    res.headers.push_back({"X-Range", r.header("range").value_or("")});
    return res;
  });
  Request r;
  r.url = server.base_url() + "/";
  r.range = "3-";
  r.user_agent = "Korvale";
  r.timeout = 20s;
  std::vector<std::string> lines;
  std::vector<long> heads;
  std::string body;
  Handlers on;
  on.header = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  on.head = [&](long status) {
    heads.push_back(status);
    return true;
  };
  on.body = [&](std::string_view chunk) {
    body += chunk;
    return true;
  };
  auto out = exchange(r, on);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, CURLE_OK) << out->reason();
  EXPECT_EQ(heads, std::vector<long>{206});
  EXPECT_EQ(body, "abcdefg");
  EXPECT_TRUE(out->body.empty());  // a body handler keeps nothing itself
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("HTTP/1.1 206"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Range: bytes=3-\r\n"), lines.end());
  EXPECT_EQ(server.requests().back().header("user-agent"), "Korvale");

  // A head refused ends the transfer before any body.
  body.clear();
  on.head = [](long) { return false; };
  out = exchange(r, on);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, CURLE_WRITE_ERROR);
  EXPECT_TRUE(out->head_arrived);
  EXPECT_TRUE(body.empty());

  // A tick that answers false ends a transfer still under way.
  on.head = [](long) { return true; };
  std::atomic<int> pieces{0};
  on.body = [&](std::string_view) {
    ++pieces;
    return true;
  };
  on.tick = [&] { return pieces.load() < 2; };
  r.url = server.base_url() + "/slow";
  out = exchange(r, on);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(pieces.load(), 7);
}

TEST(HttpExchange, NoAnswerLeavesNoHead) {
  std::string url;
  {
    LoopbackHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    url = gone.base_url() + "/";
  }
  Request r;
  r.url = url;
  r.connect_timeout = 5s;
  auto out = exchange(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(out->head_arrived);
  EXPECT_FALSE(out->reason().empty());
}

}  // namespace
}  // namespace korvale::util::http
