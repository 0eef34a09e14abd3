#include "util/url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/core.h>

#include "util/curl_library.hpp"

namespace korvale::util {

namespace {

std::optional<std::string> part(const curl::Library& lib, CURLU* u, CURLUPart which) {
  char* v = nullptr;
  if (lib.url_get(u, which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string out = v;
  lib.free(v);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> plain_origin(std::string_view url) {
  constexpr std::size_t kMaxLength = 2048;
  if (url.size() > kMaxLength) return std::nullopt;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(std::string(url.substr(0, sep)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view after = url.substr(sep + 3);
  const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
  const std::string_view authority = after.substr(0, end);
  const std::string_view rest = after.substr(end);

  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_alnum = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Decimal without leading zeros, at most `max`.
  const auto plain_number = [&](std::string_view s, unsigned max) {
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
    unsigned v = 0;
    for (char c : s) {
      if (!is_digit(c)) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= max;
  };

  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!plain_number(*port, 65535) || *port == "0") return std::nullopt;
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  // Labels of letters, digits and hyphens. A host that starts with a digit is
  // taken only as a dotted-decimal IPv4 address already in its usual form:
  // other numeric spellings ("127.1", "0x7f.0.0.1") are rewritten by the
  // parser, and the two must agree.
  std::size_t labels = 0;
  bool all_decimal = true;
  for (std::size_t pos = 0; pos <= host.size();) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view label = host.substr(pos, dot - pos);
    if (label.empty() || label.size() > 63) return std::nullopt;
    for (char c : label)
      if (!is_alnum(c) && c != '-') return std::nullopt;
    if (!plain_number(label, 255)) all_decimal = false;
    ++labels;
    pos = dot + 1;
  }
  if (is_digit(host[0]) && !(all_decimal && labels == 4)) return std::nullopt;

  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?#";
  for (char c : rest)
    if (!is_alnum(c) && kAllowed.find(c) == std::string_view::npos) return std::nullopt;

  std::string origin = scheme + "://" + lower(std::string(host));
  if (port) origin += ":" + std::string(*port);
  return origin;
}

std::string Url::origin() const { return port ? fmt::format("{}://{}:{}", scheme, host, *port) : scheme + "://" + host; }

Result<Url> parse_url(std::string_view text) {
  auto invalid = [&] { return fail(fmt::format("invalid URL {}", text)); };
  if (text.find('\0') != std::string_view::npos) return invalid();
  const auto& loaded = curl::library();
  if (!loaded) return fail(loaded.error());
  const curl::Library& lib = **loaded;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(lib.url(), lib.url_cleanup);
  const std::string s(text);
  // No guessing of a missing scheme; schemes curl does not speak are still URLs.
  if (!u || lib.url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return invalid();
  Url out;
  auto scheme = part(lib, u.get(), CURLUPART_SCHEME);
  auto host = part(lib, u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return invalid();
  out.scheme = lower(*scheme);
  out.host_as_written = *host;
  out.host = lower(*host);
  out.port = part(lib, u.get(), CURLUPART_PORT);
  out.user = part(lib, u.get(), CURLUPART_USER);
  out.path = part(lib, u.get(), CURLUPART_PATH).value_or("/");
  out.query = part(lib, u.get(), CURLUPART_QUERY);
  return out;
}

}  // namespace korvale::util
