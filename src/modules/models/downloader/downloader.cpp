#include "modules/models/downloader/downloader.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/core.h>

#include "framework/lifetime.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "util/children.hpp"
#include "util/curl_library.hpp"
#include "util/http_exchange.hpp"
#include "util/http_status.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace korvale::downloader {

namespace fs = std::filesystem;
using Kind = DownloadError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

DownloadError err(Kind kind, std::string message) { return DownloadError::make(kind, std::move(message)); }

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMaxBytes / b ? kMaxBytes : a * b;
}

// Follows at most this many redirects in one attempt.
constexpr int kMaxRedirects = 10;

// The size of a partial file to resume from: only a regular file counts, never
// a link (a link at the name is replaced by a fresh file, not written through).
std::optional<std::uint64_t> partial_size(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

std::string http_status_text(long status) {
  auto reason = util::http_reason_phrase(status);
  return reason.empty() ? fmt::format("http {}", status) : fmt::format("http {} {}", status, reason);
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(const util::curl::Library& lib, std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(lib.url(), lib.url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  if (lib.url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts out;
  if (lib.url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) out.scheme = scheme;
  if (lib.url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) out.host = host;
  lib.free(scheme);
  lib.free(host);
  for (auto& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `location` resolved against `base`; nullopt when it is no URL.
std::optional<std::string> resolve(const util::curl::Library& lib, const std::string& base,
                                   const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(lib.url(), lib.url_cleanup);
  if (!u || lib.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (lib.url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* full = nullptr;
  if (lib.url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return std::nullopt;
  std::string out = full;
  lib.free(full);
  return out;
}

bool is_loopback(const UrlParts& u) { return u.host == "127.0.0.1" || u.host == "[::1]" || u.host == "localhost"; }

// Whether a redirect from `from` to `to` may be followed.
bool redirect_allowed(const util::curl::Library& lib, std::string_view from, std::string_view to) {
  auto a = url_parts(lib, from);
  auto b = url_parts(lib, to);
  if (!a || !b) return false;
  if (b->scheme == "https") return true;
  return b->scheme == "http" && is_loopback(*a) && is_loopback(*b);
}

// What one request learned and did; shared with libcurl's callbacks.
struct Attempt {
  const fw::AppHandle* app = nullptr;
  std::string_view kind;
  std::string_view model;
  const DownloadRequest* req = nullptr;
  const std::stop_token* cancel = nullptr;
  Timing timing;
  std::function<ssize_t(int, const void*, std::size_t)> write;
  std::uint64_t offset = 0;

  // Head of the current answer.
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_type;
  std::string content_range;
  std::string location;
  bool head_done = false;
  bool redirect = false;

  // Body: the partial file, open once a final answer's head accepted it.
  util::UniqueFd fd;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  Clock::time_point last_progress;
  Clock::time_point last_activity = Clock::now();

  // A failure decided inside a callback (the transfer is aborted).
  std::optional<DownloadError> failure;
  bool timed_out = false;

  // A cancel, or the process stopping (a quit): either way the partial file stays.
  bool canceled() const { return cancel->stop_requested() || util::process_stop().stop_requested(); }

  void progress() {
    last_progress = Clock::now();
    if (req->on_progress) return req->on_progress(received);
    DownloadEvent e;
    e.type = DownloadEvent::Type::Progress;
    e.received = received;
    e.total = total;
    emit_event(*app, kind, model, e);
  }

  // Called when a final answer's head is complete; false aborts.
  bool on_head() {
    head_done = true;
    if (status >= 300 && status < 400) {
      redirect = true;
      return false;  // the body of a redirect is not wanted
    }
    if (status < 200 || status >= 300) return false;  // decided after the transfer
    bool visible_ascii = true;
    for (unsigned char c : content_type)
      if (c < 0x20 || c > 0x7E) visible_ascii = false;
    if (visible_ascii && content_type.find("text/html") != std::string::npos) {
      failure = err(Kind::Incomplete, "server returned an HTML page, not the model file");
      return false;
    }
    const bool resuming = status == 206 && offset > 0;
    if (content_length)
      total = saturating_add(*content_length, resuming ? offset : 0);
    else
      total = req->expected_bytes;
    // Never a blocking open: a resumed file must still be the regular file
    // it was (anything else in its place is refused at once); a new one is
    // made afresh, replacing whatever stood at the name (the partial file is
    // this download's own), so nothing there can block or redirect the write.
    auto opened = resuming ? util::open_regular(req->partial, O_WRONLY | O_APPEND | O_NOFOLLOW)
                           : util::create_fresh(req->partial, 0644);
    if (!opened) {
      failure = err(Kind::Io, fmt::format("{}: {}", resuming ? "open tmp" : "create tmp",
                                          util::open_error_text(opened.error())));
      return false;
    }
    fd = std::move(*opened);
    received = resuming ? offset : 0;
    progress();
    return true;
  }
};

// One header line of the current answer (its end included).
bool on_header(Attempt& a, std::string_view line) {
  a.last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim one, or the final one).
    auto sp = line.find(' ');
    a.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    a.content_length.reset();
    a.content_type.clear();
    a.content_range.clear();
    a.location.clear();
    return true;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  std::string name(line.substr(0, colon));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  if (name == "content-length") {
    // A length past 2^64 - 1 stays at the largest value: no body can match it.
    std::uint64_t v = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') ok = false;
      else v = saturating_add(saturating_mul(v, 10), static_cast<std::uint64_t>(c - '0'));
    }
    if (ok) a.content_length = v;
  } else if (name == "content-type") {
    a.content_type = std::string(value);
  } else if (name == "content-range") {
    a.content_range = std::string(value);
  } else if (name == "location") {
    a.location = std::string(value);
  }
  return true;
}

// A piece of the body, appended to the partial file.
bool on_body(Attempt& a, std::string_view data) {
  a.last_activity = Clock::now();
  if (!a.fd) return false;
  if (a.canceled()) {
    a.failure = err(Kind::Canceled, "canceled");
    return false;
  }
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t w = a.write ? a.write(a.fd.get(), data.data() + off, data.size() - off)
                              : ::write(a.fd.get(), data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      a.failure = err(e == ENOSPC ? Kind::Disk : Kind::Io, fmt::format("write: {}", std::strerror(e)));
      return false;
    }
    off += static_cast<size_t>(w);
  }
  a.received += data.size();
  if (Clock::now() - a.last_progress >= a.timing.progress_every) a.progress();
  return true;
}

// Several times a second during the transfer: false ends it.
bool on_tick(Attempt& a) {
  if (a.canceled()) {
    a.failure = err(Kind::Canceled, "canceled");
    return false;
  }
  if (Clock::now() - a.last_activity > a.timing.read_timeout) {
    a.timed_out = true;  // silence: a network failure
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t free_space_need(std::uint64_t expected) { return saturating_add(expected, expected / 10); }

namespace {
std::uint64_t available_bytes(const struct statvfs& vfs) {
  return saturating_mul(static_cast<std::uint64_t>(vfs.f_bavail), static_cast<std::uint64_t>(vfs.f_frsize));
}
}  // namespace

// -- small pieces ------------------------------------------------------------

std::string_view DownloadError::code() const {
  switch (kind) {
    case Kind::Disk: return "disk";
    case Kind::Network: return "network";
    case Kind::Http: return "http";
    case Kind::Incomplete: return "incomplete";
    case Kind::Canceled: return "canceled";
    case Kind::Io: return "io";
  }
  return "io";
}

std::string DownloadError::reply() const { return fmt::format("dlerr:{}:{}", code(), message); }

Json DownloadProgressSnapshot::to_json() const { return util::write_fields(*this); }

Json ModelStatus::to_json() const { return util::write_fields(*this); }

TempGuard::~TempGuard() {
  if (disarmed_) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

Services Services::defaults() { return Services{Timing{}, {}}; }

void emit_event(const fw::AppHandle& app, std::string_view kind, std::string_view model, const DownloadEvent& event) {
  switch (event.type) {
    case DownloadEvent::Type::Progress: {
      Json p = Json::object();
      p["model"] = std::string(model);
      p["received"] = event.received;
      p["total"] = event.total ? Json(*event.total) : Json(nullptr);
      app.emit(fmt::format("{}://download/progress", kind), p);
      break;
    }
    case DownloadEvent::Type::Retrying: {
      Json p = Json::object();
      p["model"] = std::string(model);
      p["attempt"] = event.attempt;
      p["max"] = event.max;
      app.emit(fmt::format("{}://download/retrying", kind), p);
      break;
    }
    case DownloadEvent::Type::Offline:
      app.emit(fmt::format("{}://download/offline", kind), Json(std::string(model)));
      break;
  }
}

bool url_allowed(std::string_view url) {
  const auto& lib = util::curl::library();
  if (!lib) return false;  // no parser: nothing is known to be safe
  auto u = url_parts(**lib, url);
  if (!u) return false;
  return u->scheme == "https" || (u->scheme == "http" && is_loopback(*u));
}

bool sleep_cancelable(std::chrono::milliseconds duration, const std::stop_token& cancel) {
  return fw::sleep_for(cancel, duration);
}

// -- one attempt -----------------------------------------------------------------

DownloadResult<void> try_once(const fw::AppHandle& app, const DownloadRequest& req, std::string_view kind,
                              std::string_view model, const std::stop_token& cancel) {
  const std::uint64_t offset = req.resume ? partial_size(req.partial).value_or(0) : 0;
  std::string url = req.url;
  const auto& loaded = util::curl::library();
  // Without the HTTP library no attempt can ever succeed: not a network failure.
  if (!loaded) return std::unexpected(err(Kind::Io, "client: " + loaded.error()));
  const util::curl::Library& lib = **loaded;
  if (!url_allowed(url)) return std::unexpected(err(Kind::Http, "insecure url: " + url));

  for (int hop = 0;; ++hop) {
    Attempt a;
    a.app = &app;
    a.kind = kind;
    a.model = model;
    a.req = &req;
    a.cancel = &cancel;
    const Services svc = services(app);
    a.timing = svc.timing;
    a.write = svc.write;
    a.offset = offset;

    util::http::Request request;
    request.url = url;
    // libcurl follows no redirect: they are followed here, each hop checked.
    request.connect_timeout = a.timing.connect_timeout;
    request.user_agent = "Korvale";
    if (offset > 0) request.range = fmt::format("{}-", offset);
    util::http::Handlers on;
    on.header = [&a](std::string_view line) { return on_header(a, line); };
    on.head = [&a](long) { return a.on_head(); };
    on.body = [&a](std::string_view data) { return on_body(a, data); };
    on.tick = [&a] { return on_tick(a); };

    // Every way out of this attempt closes the partial file (`a.fd` owns it).
    auto done = util::http::exchange(request, on);
    // Without a client no attempt can ever succeed: not a network failure.
    if (!done) return std::unexpected(err(Kind::Io, "client: could not create an HTTP client"));
    const CURLcode rc = done->code;

    if (a.failure) return std::unexpected(*a.failure);
    if (a.redirect) {
      auto target = a.location.empty() ? std::nullopt : resolve(lib, url, a.location);
      if (!target) return std::unexpected(err(Kind::Http, http_status_text(a.status)));
      std::string next = std::move(*target);
      if (!redirect_allowed(lib, url, next)) return std::unexpected(err(Kind::Http, "insecure url: " + next));
      // A loop of redirects is the server's answer, not a network failure:
      // it ends the download like any other status outside 2xx.
      if (hop >= kMaxRedirects) return std::unexpected(err(Kind::Http, http_status_text(a.status)));
      url = std::move(next);
      continue;
    }
    std::string reason =
        a.timed_out ? fmt::format("no data for {} ms", a.timing.read_timeout.count()) : done->reason();
    if (!a.head_done) return std::unexpected(err(Kind::Network, "request: " + reason));
    if (a.status == 416) {
      // Complete already: the server says its length is exactly what we hold.
      if (offset > 0 && a.content_range == fmt::format("bytes */{}", offset)) {
        std::error_code ec;
        fs::rename(req.partial, req.dest, ec);
        if (ec) return std::unexpected(err(Kind::Io, "rename: " + ec.message()));
        return {};
      }
      return std::unexpected(err(Kind::Http, http_status_text(416)));
    }
    if (a.status < 200 || a.status >= 300) return std::unexpected(err(Kind::Http, http_status_text(a.status)));
    if (rc != CURLE_OK) return std::unexpected(err(Kind::Network, "chunk: " + reason));
    if (a.fd && ::fsync(a.fd.get()) != 0 && errno != EINVAL) {
      int e = errno;
      return std::unexpected(err(e == ENOSPC ? Kind::Disk : Kind::Io, fmt::format("flush: {}", std::strerror(e))));
    }
    a.fd.reset();  // closed before the file is renamed into place
    a.progress();
    if (a.content_length && a.total && a.received != *a.total)
      return std::unexpected(err(Kind::Incomplete, fmt::format("expected {} bytes, got {}", *a.total, a.received)));
    std::error_code ec;
    fs::rename(req.partial, req.dest, ec);
    if (ec) return std::unexpected(err(Kind::Io, "rename: " + ec.message()));
    return {};
  }
}

// -- the transfer ------------------------------------------------------------------

DownloadResult<void> download_file(const fw::AppHandle& app, const DownloadRequest& req, std::string_view kind,
                                   std::string_view model, const std::stop_token& cancel_in) {
  // A quit ends the transfer and its retry waits as a cancel does.
  const fw::AnyStop any_stop{cancel_in, fw::stop_token(app), util::process_stop()};
  const std::stop_token cancel = any_stop.token();
  const fs::path folder = req.dest.parent_path().empty() ? fs::path(".") : req.dest.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(err(Kind::Io, "mkdir: " + ec.message()));
  if (req.expected_bytes) {
    struct statvfs vfs{};
    if (::statvfs(folder.c_str(), &vfs) == 0) {
      const std::uint64_t available = available_bytes(vfs);
      const std::uint64_t need = free_space_need(*req.expected_bytes);
      if (need > available)
        return std::unexpected(err(Kind::Disk, fmt::format("need {} bytes, {} free", need, available)));
    }
  }
  TempGuard guard(req.partial);
  std::optional<std::uint64_t> last_seen = partial_size(req.partial);
  std::uint32_t retries = 0;
  bool offline_announced = false;
  for (;;) {
    auto r = try_once(app, req, kind, model, cancel);
    if (r) {
      guard.disarm();
      net_state::request_probe(app);
      return {};
    }
    if (r.error().kind == Kind::Canceled) {
      guard.disarm();
      return r;
    }
    if (r.error().kind != Kind::Network) return r;  // the guard removes the partial file

    if (cancel.stop_requested()) {
      guard.disarm();
      return std::unexpected(err(Kind::Canceled, "canceled"));
    }
    auto size = partial_size(req.partial);
    if (size && (!last_seen || *size > *last_seen)) {
      retries = 0;
      offline_announced = false;
      net_state::request_probe(app);
    }
    last_seen = size;
    const Timing t = services(app).timing;
    std::chrono::milliseconds wait;
    if (retries < req.max_attempts) {
      ++retries;
      DownloadEvent e;
      e.type = DownloadEvent::Type::Retrying;
      e.attempt = retries;
      e.max = req.max_attempts;
      emit_event(app, kind, model, e);
      wait = t.retry_step * retries;
    } else {
      // The model hub is not the backend: its outage leaves the online flag
      // to the backend's own calls.
      if (!offline_announced) {
        emit_event(app, kind, model, DownloadEvent{DownloadEvent::Type::Offline});
        offline_announced = true;
      }
      wait = t.offline_wait;
    }
    if (!sleep_cancelable(wait, cancel)) {
      guard.disarm();
      return std::unexpected(err(Kind::Canceled, "canceled"));
    }
  }
}

// -- outcome -------------------------------------------------------------------------

Result<void> finalize(const fw::AppHandle& app, std::string_view kind, std::string_view model,
                      const DownloadResult<void>& result) {
  const Json id(std::string{model});
  if (result) {
    app.emit(fmt::format("{}://download/done", kind), id);
    app.emit(fmt::format("{}://changed", kind), id);
    return {};
  }
  util::log_raw(fmt::format("[download] {} {}: {}", kind, model, result.error().message));
  if (result.error().kind == Kind::Canceled) app.emit(fmt::format("{}://download/canceled", kind), id);
  app.emit(fmt::format("{}://changed", kind), id);
  return fail(result.error().reply());
}

Result<void> download_bundle(const fw::AppHandle& app, std::string_view kind, std::string_view model,
                             const std::string& url, std::optional<std::uint64_t> approx_bytes,
                             const fs::path& models_dir, std::string_view file, const fs::path& dest,
                             const std::stop_token& cancel) {
  auto archive = util::join_id(models_dir, std::string(file) + ".tar.bz2");
  auto staging = util::join_id(models_dir, ".staging-" + std::string(file));
  if (!archive || !util::validate_id(file) || !staging)
    return finalize(app, kind, model,
                    std::unexpected(err(Kind::Io, archive ? util::validate_id(file).error() : archive.error())));
  DownloadRequest req;
  req.url = url;
  req.dest = *archive;
  req.partial = fs::path(archive->string() + ".partial");
  req.expected_bytes = approx_bytes;
  auto fetched = download_file(app, req, kind, model, cancel);
  if (!fetched) return finalize(app, kind, model, fetched);

  app.emit(fmt::format("{}://download/extracting", kind), Json(std::string(model)));
  auto job = app.runtime().spawn_blocking(
      [archive = *archive, staging = *staging, file = std::string(file), dest, approx_bytes] {
        return extract_bundle(archive, staging, file, dest, approx_bytes);
      });
  auto joined = app.block_on(job.receiver());
  DownloadResult<void> outcome;
  if (!joined)
    outcome = std::unexpected(err(Kind::Io, "join: the extraction task ended without a result"));
  else if (!*joined)
    outcome = std::unexpected(err(Kind::Io, joined->error()));
  std::error_code ec;
  fs::remove(*archive, ec);
  fs::remove_all(*staging, ec);
  return finalize(app, kind, model, outcome);
}

}  // namespace korvale::downloader
