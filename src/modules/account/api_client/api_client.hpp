// The client of the account backend's named procedures: a query is a GET of
// "{base}/trpc/{procedure}?input={percent-encoded JSON}", a mutation a POST of
// "{base}/trpc/{procedure}" with the input as a compact JSON body. Every
// answer is an envelope holding either "result"/"data" (the output) or "error".
//
// All calls block the calling thread until the answer (or a time-out) and are
// meant for runtime workers; any number may run at once. They share one
// libcurl connection pool for the whole process; a mutation always opens a
// connection of its own, so that it reaches the backend at most once (a
// connection that dies before any answer fails the call with "network: {}").
// Opening a connection is limited to 5 s; a query to 5 s in total; a
// mutation to the time-out its caller gives. Redirects are never followed (a 3xx answer decodes like any
// other), so a bearer token never leaves the backend's origin. Answer bodies
// are capped at 1 MiB.
//
// Every call that reaches the network reports reachability with
// `net_state::set_online`: true as soon as an answer's head arrives (whatever
// its status), false when nothing could be sent or no head arrived. Tokens are
// never logged; this module writes nothing to the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/result.hpp"
#include "util/json_read.hpp"

namespace korvale::api_client {

// The error of every backend call. Its display form is `message` alone.
struct ApiError {
  std::string message;
  std::optional<std::string> code;     // the server's code from an error envelope
  std::optional<std::uint16_t> status; // envelope's httpStatus, else the answer's status; none without an answer
  const std::string& to_string() const { return message; }
  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// The base address: KORVALE_BACKEND_URL verbatim when set (empty stays empty,
// a trailing slash stays), else the built-in production origin. Read afresh
// for every call.
std::string backend_url();

// Percent-encoding of the query input: ASCII letters, digits and "-._~" are
// kept, every other byte becomes "%XX" (uppercase hex).
std::string percent_encode(std::string_view text);

// A fully built request.
struct Request {
  bool post = false;
  std::string url;
  std::optional<std::string> body;        // POST only: sent as application/json
  std::optional<std::string> bearer;      // "Authorization: Bearer {}" when set
  std::chrono::milliseconds timeout = kDefaultTimeout;  // total, connect included
};

// The decoded "result"/"data" of an answer, with the answer's HTTP status.
struct Answer {
  Json data;
  std::uint16_t http_status = 0;
};

// Sends a request and decodes the envelope (the step both forms share).
ApiResult<Answer> run(const Request& request);

// The two forms with a JSON output ("result"/"data" as it came).
ApiResult<Answer> query_json(std::string_view procedure, const Json& input,
                             const std::optional<std::string>& token);
ApiResult<Answer> mutate_json(std::string_view procedure, const Json& input,
                              const std::optional<std::string>& token, std::chrono::milliseconds timeout);

// Reads an answer's data as `Out` (Json passes through); a failure is
// "decode data: {}" with the answer's status.
template <class Out>
ApiResult<Out> read_output(ApiResult<Answer> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if constexpr (std::is_same_v<Out, Json>) {
    return std::move(answer->data);
  } else {
    auto r = util::read_record<Out>(answer->data);
    if (!r) return std::unexpected(ApiError{"decode data: " + r.error(), std::nullopt, answer->http_status});
    return std::move(*r);
  }
}

// A query (GET) under the default 5-second total time-out.
template <class Out>
ApiResult<Out> call_query(std::string_view procedure, const Json& input, const std::optional<std::string>& token) {
  return read_output<Out>(query_json(procedure, input, token));
}

// A mutation (POST) with its own total time-out.
template <class Out>
ApiResult<Out> call_with_timeout(std::string_view procedure, const Json& input,
                                 const std::optional<std::string>& token, std::chrono::milliseconds timeout) {
  return read_output<Out>(mutate_json(procedure, input, token, timeout));
}

// A mutation with the 5-second time-out.
template <class Out>
ApiResult<Out> call(std::string_view procedure, const Json& input, const std::optional<std::string>& token) {
  return call_with_timeout<Out>(procedure, input, token, kDefaultTimeout);
}

}  // namespace korvale::api_client
