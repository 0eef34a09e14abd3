// One HTTP request and its answer over libcurl (util/curl_library.hpp): the
// request line, headers and body, the time limits, a cap on the body kept,
// and the end of the transfer once the process is stopping
// (util/children.hpp `process_stop`). Every caller of the network goes
// through `exchange`; what it does with the answer (status texts, retries,
// redirects it follows itself) stays with the caller.
//
// Callers that stream (a download into a file) hand their own header, body
// and progress handlers; the others get the body collected up to the cap.
//
// Thread-safe: each call has a transfer of its own; the handlers run on the
// calling thread, inside the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/curl_library.hpp"

namespace korvale::util::http {

struct Request {
  std::string url;
  std::vector<std::string> headers;  // whole lines: "Name: value"
  std::optional<std::string> body;   // sent with POST; without one the request is a GET
  std::string protocols = "http,https";  // the schemes libcurl may use (and redirect to)
  long follow_redirects = 0;         // how many redirects libcurl follows itself; 0: a 3xx is the answer
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, connect included
  std::optional<std::chrono::seconds> stall_limit;   // ends a transfer that moves under 1 byte/s this long
  std::string user_agent;  // none when empty
  std::string range;       // "{first}-" asks for the rest from that byte; none when empty
  bool fresh_connection = false;  // a connection of its own, closed after the answer
  CURLSH* share = nullptr;        // a shared pool of connections, names and sessions
  // The body kept is cut off here: the transfer ends and `too_large` is set.
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  // Also refuses an answer whose declared length passes `max_body`, before
  // any of its body comes (`too_large` again).
  bool refuse_declared_oversize = false;
};

// Handlers for a caller that reads the answer as it comes. Each may end the
// transfer by answering false (CURLE_WRITE_ERROR or CURLE_ABORTED_BY_CALLBACK).
struct Handlers {
  // Every header line as it arrives, its line end included.
  std::function<bool(std::string_view line)> header;
  // The end of a head that is not an interim one (1xx), with its status.
  std::function<bool(long status)> head;
  // The body as it arrives; with this handler nothing is collected.
  std::function<bool(std::string_view chunk)> body;
  // Called several times a second while the transfer runs, waiting or not.
  std::function<bool()> tick;
};

struct Outcome {
  CURLcode code = CURLE_OK;
  long status = 0;            // the last answer's status (0: none)
  bool head_arrived = false;  // a head other than an interim one was complete
  bool too_large = false;     // the body passed the cap
  std::string body;           // collected when there is no body handler
  std::string detail;         // libcurl's text of the failure (may be empty)
  std::string code_text;      // libcurl's name of `code`

  // libcurl's own text of the failure, else the name of its code.
  const std::string& reason() const { return detail.empty() ? code_text : detail; }
};

// Why no transfer could be made.
struct SetupError {
  enum class Kind { Library, Handle } kind;  // libcurl did not load / no handle
  std::string message;                       // the loader's text (Library only)
};

// Makes the request and waits for the whole answer (or the handlers' end,
// the time limits, or the process's stop: then `code` is
// CURLE_ABORTED_BY_CALLBACK).
std::expected<Outcome, SetupError> exchange(const Request& request, const Handlers& handlers = {});

}  // namespace korvale::util::http
