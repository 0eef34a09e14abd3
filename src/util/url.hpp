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

}  // namespace korvale::util
