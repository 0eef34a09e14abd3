// The embedded front end: files compressed with Brotli into the program at
// build time (see cmake/Assets.cmake), served to every window.
//
// Pages (HTML) carry the content-security-policy header; every response names
// its MIME type. Thread-safe: the table is constant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace korvale::fw {

// An HTTP-like response of the application's own schemes.
struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  Bytes body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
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
