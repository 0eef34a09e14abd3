// libcurl, loaded on first use: the program does not link it (nor the
// dozens of libraries it brings), so start-up pays nothing for HTTP until a
// feature makes a request or parses a URL. The functions the program calls,
// by their libcurl names without the "curl_" prefix. The library's types and
// constants come from its own header as usual. Requests go through
// util/http_exchange.hpp; the URL API is used as it is (util/url.hpp).
#pragma once

#include <curl/curl.h>

#include "util/result.hpp"

namespace korvale::util::curl {

struct Library {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

// The library, loaded once (thread-safe) with its global initialisation
// done, before any other of its functions can be reached. Errors:
// "libcurl.so.4: {loader's text}", "libcurl.so.4 lacks {function}",
// "libcurl.so.4: initialisation failed: {libcurl's text}".
const Result<const Library*>& library();

// The loaded library; only for code that runs after library() succeeded
// (libcurl's callbacks during a transfer).
inline const Library& api() { return **library(); }

}  // namespace korvale::util::curl
