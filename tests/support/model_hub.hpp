// A loopback model hub for download tests: serves files by path with Range
// support ("bytes=N-": 206 with Content-Range, or 416 "bytes */size" past the
// end), and injects faults into chosen requests. KORVALE_MODEL_HUB_URL points
// at it while it lives, so built-in catalogue rows download from it.
//
//   ModelHub hub;
//   hub.put("/m/model.bin", bytes);
//   hub.next("/m/model.bin", [](HttpResponse& r) { r.cut_after = 1000; });  // first request only
//   hub.url("/m/model.bin");
#pragma once

#include <stdlib.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/loopback_http.hpp"

namespace korvale::testsupport {

class ModelHub {
 public:
  using Tweak = std::function<void(HttpResponse&)>;

  ModelHub() : server_([this](const HttpRequest& r) { return handle(r); }) {
    if (const char* old = ::getenv("KORVALE_MODEL_HUB_URL")) previous_ = old;
    ::setenv("KORVALE_MODEL_HUB_URL", server_.base_url().c_str(), 1);
  }
  ~ModelHub() {
    server_.stop();
    if (previous_)
      ::setenv("KORVALE_MODEL_HUB_URL", previous_->c_str(), 1);
    else
      ::unsetenv("KORVALE_MODEL_HUB_URL");
  }

  // Serves `bytes` at `path`.
  void put(const std::string& path, std::string bytes, std::string content_type = "application/octet-stream") {
    std::lock_guard lock(mu_);
    files_[path] = File{std::move(bytes), std::move(content_type)};
  }
  // Changes the answer of the next request of `path` (queued, one per request).
  void next(const std::string& path, Tweak tweak) {
    std::lock_guard lock(mu_);
    once_[path].push_back(std::move(tweak));
  }
  // Changes the answer of every later request of `path` (after the queued ones).
  void always(const std::string& path, Tweak tweak) {
    std::lock_guard lock(mu_);
    always_[path] = std::move(tweak);
  }

  std::string url(const std::string& path) const { return server_.base_url() + path; }
  std::string base_url() const { return server_.base_url(); }

  // Requests of `path` so far.
  std::vector<HttpRequest> requests(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.path() == path) out.push_back(r);
    return out;
  }

 private:
  struct File {
    std::string bytes;
    std::string content_type;
  };

  HttpResponse handle(const HttpRequest& r) {
    HttpResponse res;
    Tweak tweak;
    {
      std::lock_guard lock(mu_);
      auto f = files_.find(r.path());
      if (f == files_.end()) {
        res.status = 404;
        res.body = "not found";
      } else {
        const std::string& bytes = f->second.bytes;
        res.headers.emplace_back("Content-Type", f->second.content_type);
        std::uint64_t from = 0;
        if (auto range = r.header("range"); range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
        if (r.header("range") && from >= bytes.size()) {
          res.status = 416;
          res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        } else if (r.header("range")) {
          res.status = 206;
          res.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(bytes.size() - 1) + "/" +
                                                        std::to_string(bytes.size()));
          res.body = bytes.substr(from);
        } else {
          res.body = bytes;
        }
      }
      if (auto q = once_.find(r.path()); q != once_.end() && !q->second.empty()) {
        tweak = std::move(q->second.front());
        q->second.pop_front();
      } else if (auto a = always_.find(r.path()); a != always_.end()) {
        tweak = a->second;
      }
    }
    if (tweak) tweak(res);
    return res;
  }

  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  std::map<std::string, std::deque<Tweak>> once_;
  std::map<std::string, Tweak> always_;
  std::optional<std::string> previous_;
  LoopbackHttpServer server_;
};

}  // namespace korvale::testsupport
