#include "modules/account/auth/deep_links.hpp"

#include "framework/process.hpp"
#include "modules/account/auth/pairing.hpp"
#include "util/log.hpp"
#include "util/percent.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace korvale::auth {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Invalid escapes stay as they are; bytes that are not UTF-8 are replaced.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  auto out = util::percent_decode(s, {.plus_is_space = plus_is_space, .strict = false});
  return util::lossy_utf8(out ? *out : std::string(s));
}

// Characters that may never appear in a host.
bool forbidden_host_char(char c) {
  static const std::string_view forbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  return forbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  ParsedUrl out;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    out.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  std::string_view rest = url.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    // A URL with an authority: libcurl's parser takes it apart (and refuses
    // what is not one).
    auto whole = util::parse_url(url);
    if (!whole) return std::nullopt;
    for (char c : whole->host_as_written)
      if (forbidden_host_char(c)) return std::nullopt;
    if (!whole->host_as_written.empty()) out.host = whole->host_as_written;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(percent_decode(name, true), percent_decode(value, true));
  }
  return out;
}

void handle_deep_links(const Json& payload, const std::function<void(std::string)>& start_exchange) {
  if (!payload.is_array()) return;
  std::vector<ParsedUrl> urls;
  for (auto& item : payload) {
    if (!item.is_string()) return;
    auto parsed = parse_url(item.get<std::string>());
    if (!parsed) return;  // one invalid URL spoils the whole event
    urls.push_back(std::move(*parsed));
  }
  for (auto& url : urls) {
    if (url.scheme != "korvale" && url.scheme != "korvale-dev") continue;
    if (!url.host || *url.host != "auth") continue;
    bool found = false;
    for (auto& [name, value] : form_pairs(url.query.value_or(""))) {
      if (name == "code") {
        start_exchange(value);
        found = true;
        break;
      }
    }
    if (!found) util::log_line("deep-link", "auth URL missing ?code= param");
  }
}

std::string exchange_failure_for_log(std::string_view error) {
  constexpr std::string_view kShape = "Unexpected tRPC response shape: ";
  constexpr size_t kMax = 200;
  // The backend's body may hold anything (tokens included): never log it.
  if (error.starts_with(kShape)) error = kShape.substr(0, kShape.size() - 2);
  std::string out = fw::process::lossy_utf8(error);
  if (out.size() > kMax) {
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    out.resize(cut);
  }
  return out;
}

void handle_deep_links(const fw::AppHandle& app, const Json& payload) {
  handle_deep_links(payload, [&app](std::string code) {
    app.runtime().spawn_detached([app, code = std::move(code)] {
      if (auto r = exchange_pairing(app, code); !r)
        util::logf("deep-link", "exchange failed: {}", exchange_failure_for_log(r.error()));
    });
  });
}

}  // namespace korvale::auth
