// Whole URLs, parsed with libcurl's URL API (the one URL parser of the
// program). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::string host_as_written;
  std::optional<std::string> port;
  std::optional<std::string> user;  // present when the URL carries credentials
  std::string path;                 // "/" at least
  std::optional<std::string> query;

  // scheme://host[:port]
  std::string origin() const;
};

// Parses an absolute URL with a host. Errors: "invalid URL {url}", or why
// libcurl could not be loaded (util/curl_library.hpp).
Result<Url> parse_url(std::string_view url);

// The origin (scheme://host[:port], scheme and host in lower case) of a plain
// http(s) address, read without libcurl: a host name of letters, digits,
// hyphens and dots or a dotted-decimal IPv4 address, an optional decimal
// port, no credentials, and a path, query or fragment of unreserved and
// reserved characters only. Within that form it answers what
// parse_url(url)->origin() does; nullopt for anything else (parse_url
// decides those). For addresses read before the program is ready, where
// loading libcurl would be the slowest step.
std::optional<std::string> plain_origin(std::string_view url);

}  // namespace korvale::util
