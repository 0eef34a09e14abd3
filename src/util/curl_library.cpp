#include "util/curl_library.hpp"

#include <fmt/format.h>

#include "util/lazy_library.hpp"

namespace korvale::util::curl {
namespace {

namespace lazy = util::lazy_library;

constexpr const char* kSoname = "libcurl.so.4";

Result<const Library*> load() {
  auto lib = lazy::load_system<Library>(kSoname, [](lazy::Symbols& bind, Library& c) {
    bind("curl_global_init", c.global_init);
    bind("curl_easy_init", c.easy_init);
    bind("curl_easy_setopt", c.easy_setopt);
    bind("curl_easy_perform", c.easy_perform);
    bind("curl_easy_getinfo", c.easy_getinfo);
    bind("curl_easy_strerror", c.easy_strerror);
    bind("curl_easy_cleanup", c.easy_cleanup);
    bind("curl_slist_append", c.slist_append);
    bind("curl_slist_free_all", c.slist_free_all);
    bind("curl_share_init", c.share_init);
    bind("curl_share_setopt", c.share_setopt);
    bind("curl_url", c.url);
    bind("curl_url_set", c.url_set);
    bind("curl_url_get", c.url_get);
    bind("curl_url_cleanup", c.url_cleanup);
    bind("curl_free", c.free);
  });
  if (!lib) return lib;
  // Once per process, before any other call: every other caller waits on
  // the static below until this has returned.
  if (const CURLcode rc = (*lib)->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail(fmt::format("{}: initialisation failed: {}", kSoname, (*lib)->easy_strerror(rc)));
  return lib;
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::util::curl
