#include "modules/account/api_client/api_client.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "framework/config.hpp"
#include "framework/process.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "util/curl_library.hpp"
#include "util/http_exchange.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace korvale::api_client {

namespace {

// -- The shared client: one connection pool for every procedure call --------

struct SharedClient {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SharedClient*>(user)->locks[static_cast<size_t>(data)].lock();
}
void unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<SharedClient*>(user)->locks[static_cast<size_t>(data)].unlock();
}

// Created by the first call (after libcurl loaded), kept until the process ends.
SharedClient& client(const util::curl::Library& lib) {
  static SharedClient* c = [&lib] {
    auto* s = new SharedClient();
    s->share = lib.share_init();
    if (s->share) {
      lib.share_setopt(s->share, CURLSHOPT_LOCKFUNC, lock_cb);
      lib.share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, unlock_cb);
      lib.share_setopt(s->share, CURLSHOPT_USERDATA, s);
      lib.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      lib.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      lib.share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Without a share every request opens its own connection; still correct.
    return s;
  }();
  return *c;
}

ApiError error(std::string message, std::optional<std::uint16_t> status = std::nullopt) {
  return ApiError{std::move(message), std::nullopt, status};
}

// The body written back for the shape error: compact, keys sorted.
std::string sorted_compact(const Json& value) {
  nlohmann::json sorted(value);
  return util::to_json_compact(Json(sorted));
}

// Decodes the envelope of an answer that arrived.
ApiResult<Answer> decode(const std::string& text, std::uint16_t http_status) {
  auto parsed = util::parse_json_text(text);
  if (!parsed) return std::unexpected(error("decode body: " + parsed.error(), http_status));
  const Json& body = *parsed;
  if (body.is_object() && body.contains("error")) {
    const Json& e = body["error"];
    ApiError out{"Unknown tRPC error", std::nullopt, http_status};
    if (e.is_object()) {
      if (auto m = e.find("message"); m != e.end() && m->is_string()) out.message = m->get<std::string>();
      if (auto d = e.find("data"); d != e.end() && d->is_object()) {
        if (auto c = d->find("code"); c != d->end() && c->is_string()) out.code = c->get<std::string>();
        if (auto h = d->find("httpStatus"); h != d->end() && h->is_number_unsigned())
          out.status = static_cast<std::uint16_t>(h->get<std::uint64_t>() & 0xFFFF);
        else if (h != d->end() && h->is_number_integer() && h->get<std::int64_t>() >= 0)
          out.status = static_cast<std::uint16_t>(h->get<std::int64_t>() & 0xFFFF);
      }
    }
    return std::unexpected(std::move(out));
  }
  if (body.is_object()) {
    if (auto r = body.find("result"); r != body.end() && r->is_object()) {
      if (auto d = r->find("data"); d != r->end()) return Answer{*d, http_status};
    }
  }
  return std::unexpected(error("Unexpected tRPC response shape: " + sorted_compact(body), http_status));
}

// Valid UTF-8 throughout (JSON text must be).
bool valid_utf8(std::string_view s) { return util::valid_utf8(s); }

}  // namespace

std::string backend_url() {
  const char* v = std::getenv("KORVALE_BACKEND_URL");
  if (v && valid_utf8(v)) return v;
  return std::string(fw::DEFAULT_BACKEND_ORIGIN);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

ApiResult<Answer> run(const Request& request) {
  const auto& loaded = util::curl::library();
  if (!loaded) return std::unexpected(error("network: " + loaded.error()));
  util::http::Request ex;
  ex.share = client(**loaded).share;
  ex.url = request.url;
  if (request.post) ex.headers.emplace_back("content-type: application/json");
  if (request.bearer) ex.headers.push_back("Authorization: Bearer " + *request.bearer);
  ex.connect_timeout = std::chrono::milliseconds(5000);
  ex.timeout = request.timeout;
  ex.max_body = kMaxBodyBytes;
  if (request.post) {
    ex.body = request.body.value_or(std::string());
    // libcurl sends a request a second time when a reused connection dies
    // before any answer, which would run a mutation twice on the server. A
    // mutation therefore always goes out on a connection of its own (libcurl
    // repeats a request only on a connection it reused), closed after it.
    ex.fresh_connection = true;
  }
  util::http::Handlers on;
  bool announced = false;
  on.head = [&announced](long status) {
    if (status >= 200 && !announced) {
      announced = true;
      net_state::set_online(true);
    }
    return true;
  };
  // A quit ends the request at once (the exchange's own stop).
  auto done = util::http::exchange(ex, on);
  // The header value lives only as long as this call; wipe our copies.
  for (auto& line : ex.headers) std::fill(line.begin(), line.end(), '\0');
  if (!done) {  // the library loaded above: no handle
    net_state::set_online(false);
    return std::unexpected(error("network: could not create a request"));
  }
  const auto status = static_cast<std::uint16_t>(done->status & 0xFFFF);
  if (done->code != CURLE_OK && !done->head_arrived) {
    net_state::set_online(false);
    return std::unexpected(error("network: " + done->reason()));
  }
  if (done->too_large) return std::unexpected(error("decode body: response body exceeds 1 MiB", status));
  if (done->code != CURLE_OK) return std::unexpected(error("decode body: " + done->reason(), status));
  return decode(done->body, status);
}

ApiResult<Answer> query_json(std::string_view procedure, const Json& input, const std::optional<std::string>& token) {
  std::string text = util::to_json_compact(input);
  if (!valid_utf8(text)) return std::unexpected(error("encode input: invalid UTF-8 in a string"));
  Request r;
  r.url = fmt::format("{}/trpc/{}?input={}", backend_url(), procedure, percent_encode(text));
  r.bearer = token;
  return run(r);
}

ApiResult<Answer> mutate_json(std::string_view procedure, const Json& input, const std::optional<std::string>& token,
                              std::chrono::milliseconds timeout) {
  Request r;
  r.post = true;
  r.url = fmt::format("{}/trpc/{}", backend_url(), procedure);
  r.body = util::to_json_compact(input);
  r.bearer = token;
  r.timeout = timeout;
  if (!valid_utf8(*r.body)) {
    // A body that cannot be written fails like any other failure to send.
    net_state::set_online(false);
    return std::unexpected(error("network: the request body is not valid UTF-8"));
  }
  return run(r);
}

}  // namespace korvale::api_client
