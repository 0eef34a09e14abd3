#include "util/http_exchange.hpp"

#include <memory>

#include "util/children.hpp"

namespace korvale::util::http {

namespace {

// What libcurl's callbacks share during one transfer.
struct Transfer {
  const curl::Library* lib = nullptr;
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const Handlers* handlers = nullptr;
  Outcome* out = nullptr;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (t->handlers->header && !t->handlers->header(line)) return 0;
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // an interim head is not the answer
    t->out->head_arrived = true;
    if (t->handlers->head && !t->handlers->head(code)) return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->handlers->body) return t->handlers->body(std::string_view(data, n)) ? n : 0;
  std::string& body = t->out->body;
  if (n > t->request->max_body - body.size()) {
    t->out->too_large = true;
    return 0;  // ends the transfer
  }
  body.append(data, n);
  return n;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->handlers->tick && !t->handlers->tick()) return 1;
  return util::process_stop().stop_requested() ? 1 : 0;
}

long ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

}  // namespace

std::expected<Outcome, SetupError> exchange(const Request& request, const Handlers& handlers) {
  const auto& loaded = curl::library();
  if (!loaded) return std::unexpected(SetupError{SetupError::Kind::Library, loaded.error()});
  const curl::Library& lib = **loaded;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(lib.easy_init(), lib.easy_cleanup);
  if (!handle) return std::unexpected(SetupError{SetupError::Kind::Handle, {}});
  CURL* c = handle.get();
  Outcome out;
  Transfer t{&lib, c, &request, &handlers, &out};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* list = nullptr;
  for (const auto& line : request.headers) list = lib.slist_append(list, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(list, lib.slist_free_all);

  if (request.share) lib.easy_setopt(c, CURLOPT_SHARE, request.share);
  lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  if (request.follow_redirects > 0) {
    lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(c, CURLOPT_MAXREDIRS, request.follow_redirects);
  } else {
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (request.connect_timeout) lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms(*request.connect_timeout));
  if (request.timeout) lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, ms(*request.timeout));
  if (request.stall_limit) {
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
  }
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The progress callback runs several times a second, waiting or not: the
  // caller's tick, then the process's stop.
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (!request.user_agent.empty()) lib.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!request.range.empty()) lib.easy_setopt(c, CURLOPT_RANGE, request.range.c_str());
  if (list) lib.easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (request.refuse_declared_oversize && request.max_body < static_cast<std::size_t>(INT64_MAX))
    lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  if (request.body) {
    lib.easy_setopt(c, CURLOPT_POST, 1L);
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else {
    lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  if (request.fresh_connection) {
    lib.easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    lib.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }

  out.code = lib.easy_perform(c);
  if (out.code == CURLE_FILESIZE_EXCEEDED) out.too_large = true;
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.detail = errbuf;
  out.code_text = lib.easy_strerror(out.code);
  return out;
}

}  // namespace korvale::util::http
