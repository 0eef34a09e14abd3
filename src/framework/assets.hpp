// The embedded front end: files compressed with Brotli into the program at
// build time (see cmake/Assets.cmake), served to every window.
//
// Pages (HTML) carry the content-security-policy header; every response names
// its MIME type. Thread-safe: the table is constant.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace korvale::fw {

// A body read piece by piece (a file served from disk), so a large one never
// sits in memory whole. Not thread-safe: one reader at a time.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Fills the front of `out` with the next bytes; answers how many, 0 at the end.
  virtual Result<size_t> read(std::span<uint8_t> out) = 0;
  // The body's length in bytes.
  virtual uint64_t size() const = 0;
};

// An HTTP-like response of the application's own schemes.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  Bytes body;
  // When set, the body comes from here (and `body` stays empty).
  std::shared_ptr<BodyStream> stream;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The whole body in memory (reading `stream` to its end); fails past `limit` bytes.
  Result<Bytes> read_body(size_t limit = 64u << 20) const;
};

namespace assets {

// The content security policy of the shipped configuration.
const std::string& content_security_policy();

// Paths of the embedded files, relative, '/'-separated, sorted.
std::vector<std::string> list();

// The decompressed bytes of an embedded file, or nullopt when absent.
std::optional<Bytes> read(std::string_view path);

// Serves the request path of an application page ("/", "/index.html",
// "/assets/app.js?v=1"): percent-decoded, "" and "/" meaning "index.html", a
// folder falling back to its index.html. 200 with Content-Type (and
// Content-Security-Policy for HTML), 404 when nothing matches, 400 for a
// malformed path. `csp` is the policy text (the application's configuration
// holds it: `app.config().csp`).
HttpResponse serve(std::string_view request_path, std::string_view csp = content_security_policy());

}  // namespace assets
}  // namespace korvale::fw
