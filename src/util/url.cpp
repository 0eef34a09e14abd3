#include "util/url.hpp"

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
