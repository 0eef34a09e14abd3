// The backend procedure-call client against a loopback fake backend.
#include <gtest/gtest.h>

#include <chrono>

#include "modules/account/api_client/api_client.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using api_client::ApiError;
using namespace std::chrono_literals;

namespace {

struct Record {
  std::string name;
  static constexpr std::string_view json_name = "Record";
  static Result<Record> read(util::ObjectReader& r) {
    Record o;
    r.required("name", o.name);
    return o;
  }
};

HttpResponse raw(int status, std::string body) { return HttpResponse{.status = status, .body = std::move(body)}; }

class ApiClient : public ::testing::Test {
 protected:
  void SetUp() override { net_state::reset_for_tests(); }
  void TearDown() override { net_state::reset_for_tests(); }
  FakeBackend backend;
};

}  // namespace

TEST_F(ApiClient, EnvelopeDecoding) {
  struct Case {
    const char* what;
    HttpResponse answer;
    std::optional<Json> data;  // success with this data
    ApiError error;            // otherwise
  } cases[] = {
      {"data", raw(200, R"({"result":{"data":{"a":1}}})"), Json{{"a", 1}}, {}},
      {"data wins over a 500 status", raw(500, R"({"result":{"data":true}})"), Json(true), {}},
      {"null data", raw(200, R"({"result":{"data":null}})"), Json(nullptr), {}},
      {"error with code and status", raw(200, R"({"error":{"message":"No","data":{"code":"UNAUTHORIZED","httpStatus":401}}})"),
       std::nullopt, {"No", "UNAUTHORIZED", 401}},
      {"empty error object", raw(500, R"({"error":{}})"), std::nullopt, {"Unknown tRPC error", std::nullopt, 500}},
      {"error holding null", raw(200, R"({"error":null,"result":{"data":1}})"), std::nullopt,
       {"Unknown tRPC error", std::nullopt, 200}},
      {"message not a string", raw(400, R"({"error":{"message":5}})"), std::nullopt, {"Unknown tRPC error", std::nullopt, 400}},
      {"httpStatus as text", raw(400, R"({"error":{"message":"m","data":{"httpStatus":"401"}}})"), std::nullopt,
       {"m", std::nullopt, 400}},
      {"httpStatus negative", raw(400, R"({"error":{"message":"m","data":{"httpStatus":-1}}})"), std::nullopt,
       {"m", std::nullopt, 400}},
      {"httpStatus fractional", raw(400, R"({"error":{"message":"m","data":{"httpStatus":401.5}}})"), std::nullopt,
       {"m", std::nullopt, 400}},
      {"empty message", raw(403, R"({"error":{"message":""}})"), std::nullopt, {"", std::nullopt, 403}},
      {"result without data", raw(200, R"({"result":{"z":1,"a":2}})"), std::nullopt,
       {R"(Unexpected tRPC response shape: {"result":{"a":2,"z":1}})", std::nullopt, 200}},
      {"array body", raw(200, R"([1,2])"), std::nullopt, {"Unexpected tRPC response shape: [1,2]", std::nullopt, 200}},
      {"string body", raw(201, R"("x")"), std::nullopt, {R"(Unexpected tRPC response shape: "x")", std::nullopt, 201}},
  };
  for (auto& c : cases) {
    backend.on("t.case", [&](const TrpcCall&) { return c.answer; });
    auto r = api_client::call_query<Json>("t.case", nullptr, std::nullopt);
    if (c.data) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, *c.data) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().message;
    }
  }
  // Undecodable bodies keep the answer's status, so a 401 page still refreshes.
  backend.on("t.case", [](const TrpcCall&) { return raw(401, "<html>no</html>"); });
  auto html = api_client::call_query<Json>("t.case", nullptr, std::nullopt);
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message.starts_with("decode body: ")) << html.error().message;
  EXPECT_EQ(html.error().status, 401);
  // A typed output that does not fit.
  backend.on("t.case", [](const TrpcCall&) { return FakeBackend::data(Json{{"other", 1}}); });
  auto typed = api_client::call_query<Record>("t.case", nullptr, std::nullopt);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), (ApiError{"decode data: missing field `name`", std::nullopt, 200}));
  backend.on("t.case", [](const TrpcCall&) { return FakeBackend::data(nullptr); });
  EXPECT_TRUE(api_client::call_query<Record>("t.case", nullptr, std::nullopt).error().message.starts_with("decode data: "));
}

TEST_F(ApiClient, RequestForms) {
  backend.on("t.echo", [](const TrpcCall&) { return FakeBackend::data(nullptr); });
  ASSERT_TRUE(api_client::call_query<Json>("t.echo", nullptr, std::nullopt));
  ASSERT_TRUE(api_client::call_query<Json>("t.echo", Json::object(), "tok"));
  ASSERT_TRUE(api_client::call_query<Json>("t.echo", Json{{"q", "a b\":,é-._~"}}, std::nullopt));
  ASSERT_TRUE(api_client::call_with_timeout<Json>("t.echo", Json{{"b", 1}, {"a", "x"}}, std::nullopt, 10s));
  ASSERT_TRUE(api_client::call<Json>("t.echo", Json::object(), "tok2"));
  auto calls = backend.calls("t.echo");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].raw.target, "/trpc/t.echo?input=null");
  EXPECT_EQ(calls[1].raw.target, "/trpc/t.echo?input=%7B%7D");
  EXPECT_EQ(calls[2].raw.target, "/trpc/t.echo?input=%7B%22q%22%3A%22a%20b%5C%22%3A%2C%C3%A9-._~%22%7D");
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_FALSE(calls[0].authorization);
  EXPECT_EQ(calls[1].authorization, "Bearer tok");
  EXPECT_FALSE(calls[0].content_type);
  EXPECT_EQ(calls[3].method, "POST");
  EXPECT_EQ(calls[3].raw.target, "/trpc/t.echo");
  EXPECT_EQ(calls[3].raw.body, R"({"b":1,"a":"x"})");
  EXPECT_EQ(calls[3].content_type, "application/json");
  EXPECT_FALSE(calls[3].authorization);
  EXPECT_EQ(calls[4].authorization, "Bearer tok2");
  // One pool: the queries shared a kept-alive connection; each mutation
  // opened one of its own (so that it is never sent twice).
  EXPECT_EQ(backend.server().connections_accepted(), 3u);
}

TEST_F(ApiClient, BaseAddress) {
  backend.on("t.echo", [](const TrpcCall&) { return FakeBackend::data(1); });
  ::setenv("KORVALE_BACKEND_URL", (backend.url() + "/").c_str(), 1);
  EXPECT_TRUE(api_client::call_query<Json>("t.echo", nullptr, std::nullopt));
  EXPECT_EQ(backend.calls().back().raw.target, "//trpc/t.echo?input=null");
  ::setenv("KORVALE_BACKEND_URL", "", 1);
  EXPECT_EQ(api_client::backend_url(), "");
  auto empty = api_client::call<Json>("t.echo", nullptr, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("network: ")) << empty.error().message;
  EXPECT_FALSE(empty.error().status);
  ::unsetenv("KORVALE_BACKEND_URL");
  EXPECT_EQ(api_client::backend_url(), "https://api.korvale.app");
}

TEST_F(ApiClient, TimeOutsRedirectsAndTheBodyCap) {
  // Head too late for the call's time-out: nothing arrived, so "network".
  backend.on("t.slow_head", [](const TrpcCall&) { return HttpResponse{.body = "{}", .delay_head = 1500ms}; });
  auto late = api_client::call_with_timeout<Json>("t.slow_head", nullptr, std::nullopt, 300ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message.starts_with("network: ")) << late.error().message;
  EXPECT_FALSE(net_state::IS_ONLINE.load());
  // Head in time, body too late: "decode body", and the backend is reachable.
  backend.on("t.slow_body", [](const TrpcCall&) {
    return HttpResponse{.body = R"({"result":{"data":1}})", .delay_body = 1500ms};
  });
  auto body = api_client::call_with_timeout<Json>("t.slow_body", nullptr, std::nullopt, 300ms);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("decode body: ")) << body.error().message;
  EXPECT_EQ(body.error().status, 200);
  EXPECT_TRUE(net_state::IS_ONLINE.load());

  // A redirect is answered as it is, never followed (the bearer stays home).
  LoopbackHttpServer elsewhere([](const HttpRequest&) { return HttpResponse{.body = R"({"result":{"data":1}})"}; });
  backend.on("t.moved", [&](const TrpcCall&) {
    return HttpResponse{.status = 302, .headers = {{"Location", elsewhere.base_url() + "/trpc/t.moved"}}, .body = ""};
  });
  auto moved = api_client::call_query<Json>("t.moved", nullptr, "secret-token");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());

  backend.on("t.huge", [](const TrpcCall&) {
    return HttpResponse{.body = R"({"result":{"data":")" + std::string(2 << 20, 'x') + "\"}}"};
  });
  auto huge = api_client::call_query<Json>("t.huge", nullptr, std::nullopt);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), (ApiError{"decode body: response body exceeds 1 MiB", std::nullopt, 200}));
}

namespace {
class OnlineFlag : public AppFixture {};
}  // namespace

TEST_F(OnlineFlag, ADeadBackendFlipsTheFlagOnceAndAnAnswerFlipsItBack) {
  net_state::reset_for_tests();
  run_on_worker([&](const fw::AppHandle& app) {
    net_state::APP_HANDLE.set(app);
    ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:1", 1);
    for (int i = 0; i < 3; ++i) {
      auto r = api_client::call_query<Json>("t.dead", nullptr, std::nullopt);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with("network: ")) << r.error().message;
      EXPECT_EQ(r.error().status, std::nullopt);
    }
    EXPECT_FALSE(net_state::IS_ONLINE.load());
    FakeBackend backend;
    backend.on("t.err", [](const TrpcCall&) { return FakeBackend::error("boom", "INTERNAL", 500); });
    auto r = api_client::call_query<Json>("t.err", nullptr, std::nullopt);
    EXPECT_EQ(r.error().message, "boom");
    EXPECT_TRUE(net_state::IS_ONLINE.load());
  });
  auto changes = named("net://changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].payload["is_online"], false);
  EXPECT_EQ(changes[1].payload["is_online"], true);
  net_state::reset_for_tests();
  ::unsetenv("KORVALE_BACKEND_URL");
}

// A backend that reads a mutation and closes the connection without a word
// must see it once, also when the connection came from an earlier call.
TEST_F(ApiClient, AMutationDroppedAfterItWasReadIsNeverSentAgain) {
  for (bool earlier_post : {false, true}) {
    SCOPED_TRACE(earlier_post ? "after a mutation" : "after a query");
    LoopbackHttpServer server([](const HttpRequest& r) {
      if (r.path() == "/trpc/t.drop") return HttpResponse{.drop = true};
      return HttpResponse{.body = R"({"result":{"data":1}})"};
    });
    ::setenv("KORVALE_BACKEND_URL", server.base_url().c_str(), 1);
    auto warm = earlier_post ? api_client::call<Json>("t.warm", Json::object(), std::nullopt)
                             : api_client::call_query<Json>("t.warm", nullptr, std::nullopt);
    ASSERT_TRUE(warm) << warm.error().message;
    // A query may reuse the connection the earlier call left open.
    ASSERT_TRUE(api_client::call_query<Json>("t.warm", nullptr, std::nullopt));
    const std::string big(120 * 1024, 'a');
    auto r = api_client::call_with_timeout<Json>("t.drop", Json{{"audio_b64", big}}, "tok", 5000ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("network: ")) << r.error().message;
    EXPECT_EQ(r.error().status, std::nullopt);
    EXPECT_FALSE(net_state::IS_ONLINE.load());
    std::size_t copies = 0;
    for (auto& req : server.requests())
      if (req.path() == "/trpc/t.drop") ++copies;
    EXPECT_EQ(copies, 1u);
    net_state::reset_for_tests();
  }
  ::setenv("KORVALE_BACKEND_URL", backend.url().c_str(), 1);
}
