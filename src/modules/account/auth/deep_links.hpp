// Sign-in links delivered by the deep-link plugin ("deep-link://new-url", a
// JSON array of URL texts): `korvale://auth?code=…` or `korvale-dev://auth?code=…`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace korvale::auth {

// The parts of an absolute URL that link handling looks at.
struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // as written (not lower-cased for these schemes)
  std::optional<std::string> query; // without "?"
};

// Parses an absolute URL; nullopt when it is not one.
std::optional<ParsedUrl> parse_url(std::string_view url);

// Form-encoded pairs of a query ("+" is a space, percent escapes decoded).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Handles one event payload: for each sign-in link with a code, calls
// `start_exchange(code)`; logs the missing-code line for an auth link without one.
void handle_deep_links(const Json& payload, const std::function<void(std::string)>& start_exchange);

// An exchange error as the link handler logs it: at most 200 bytes, and
// never the body quoted by "Unexpected tRPC response shape: {}".
std::string exchange_failure_for_log(std::string_view error);

// The listener installed at start-up: each accepted code starts an exchange
// task that logs "[korvale deep-link] exchange failed: {}" on failure.
void handle_deep_links(const fw::AppHandle& app, const Json& payload);

}  // namespace korvale::auth
