// The one transfer engine of every model download: a file fetched into a
// partial sibling of its destination, resumed with "Range" after network
// loss, retried without end while the network is away (announced with
// "retrying" and then "offline"), refusing HTML pages and short bodies,
// checking free space first, cancelled through the caller's flag, and moved
// into place when complete. Bundles (".tar.bz2") are unpacked into a staging
// folder and swapped in.
//
// The backend's online flag is not the model hub's: a download that gets
// through asks for an early backend probe (net_state::request_probe), and one
// that cannot leaves the flag alone.
//
// Addresses: https only, except plain http to a loopback host (127.0.0.1,
// ::1, localhost); redirects are followed only to https, or from a loopback
// host to a loopback host; anything else fails "http", "insecure url: {url}".
// More than 10 redirects in one attempt fail "http" with the last status.
//
// Events go to all windows under the caller's kind word ("whisper",
// "local-llm", "tts"): "<kind>://download/progress" {model, received, total},
// "/retrying" {model, attempt, max}, "/offline", "/extracting", "/done",
// "/canceled" (the model id) and "<kind>://changed" (the model id).
//
// All functions block the calling thread (call them from runtime workers);
// the cancel flag is read before every body piece, during stalls and every
// 200 ms of a wait.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "util/json_fields.hpp"

namespace korvale::downloader {

struct DownloadRequest {
  std::string url;
  std::filesystem::path dest;
  std::filesystem::path partial;  // a sibling of dest
  std::optional<std::uint64_t> expected_bytes;
  std::uint32_t max_attempts = 4;
  bool resume = true;
  // When set, progress (the bytes of this file written so far, a resumed
  // prefix included) goes here instead of a "/download/progress" event.
  std::function<void(std::uint64_t received)> on_progress;
};

struct DownloadError {
  enum class Kind { Disk, Network, Http, Incomplete, Canceled, Io };
  Kind kind = Kind::Io;
  std::string message;

  static DownloadError make(Kind kind, std::string message) { return DownloadError{kind, std::move(message)}; }
  // "disk", "network", "http", "incomplete", "canceled", "io".
  std::string_view code() const;
  // "dlerr:{code}:{message}".
  std::string reply() const;
  bool operator==(const DownloadError&) const = default;
};

template <class T>
using DownloadResult = std::expected<T, DownloadError>;

// Removes `path` when dropped, unless disarmed.
class TempGuard {
 public:
  explicit TempGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempGuard();
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void disarm() { disarmed_ = true; }

 private:
  std::filesystem::path path_;
  bool disarmed_ = false;
};

// Durations of the engine.
struct Timing {
  std::chrono::milliseconds retry_step{800};     // the n-th retry waits n steps
  std::chrono::milliseconds offline_wait{3000};  // between attempts once offline
  std::chrono::milliseconds progress_every{150};
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{20000};  // longest silence while waiting or reading
};

// The neighbours of the engine, one set per app.
struct Services {
  // The durations every transfer of the app uses, read at the start of each
  // attempt; the real ones are `Timing{}`.
  Timing timing;
  // Writes a piece of the body to the partial file, as ::write does (the
  // byte count, or -1 with errno set); empty: ::write itself.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

struct DownloadEvent {
  enum class Type { Progress, Retrying, Offline };
  Type type = Type::Progress;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::uint32_t attempt = 0;
  std::uint32_t max = 0;
};

void emit_event(const fw::AppHandle& app, std::string_view kind, std::string_view model, const DownloadEvent& event);

// Whether `url` may be fetched: https, or http to a loopback host.
bool url_allowed(std::string_view url);

// The free space a download of `expected` bytes asks for: a tenth more,
// held at 2^64 - 1 rather than wrapping, so that no size passes the check by
// overflow.
std::uint64_t free_space_need(std::uint64_t expected);

// One transfer to completion, with retries. Network failures never end it;
// the other kinds do (the partial file is then removed, except on cancel).
DownloadResult<void> download_file(const fw::AppHandle& app, const DownloadRequest& req, std::string_view kind,
                                   std::string_view model, const std::stop_token& cancel);

// One attempt (the step download_file repeats).
DownloadResult<void> try_once(const fw::AppHandle& app, const DownloadRequest& req, std::string_view kind,
                              std::string_view model, const std::stop_token& cancel);

// What unpacking a bundle may put on disk: kExtractFactor times the
// catalogue size (the archive's size when there is none) plus
// kExtractAllowance, and never more than the free space.
inline constexpr std::uint64_t kExtractFactor = 4;
inline constexpr std::uint64_t kExtractAllowance = 16ull << 20;

// Unpacks `archive` (tar, bzip2) into `staging`, then installs
// `staging/file` (when it is a folder) or `staging` itself as `dest`.
// Errors: "mkdir staging: {}", "open archive: {}", "extract: {}", "install: {}".
// No entry is written outside `staging`; entries whose own path or link text
// leaves it are skipped. The bundle is refused ("extract: …") when its
// contents would exceed the output limit above (checked before each entry is
// written) or when a link, followed through every link on its way, leads out
// of the installed folder. `staging` is removed before returning, and an
// existing `dest` stays untouched unless installing itself fails.
Result<void> extract_bundle(const std::filesystem::path& archive, const std::filesystem::path& staging,
                            std::string_view file, const std::filesystem::path& dest,
                            std::optional<std::uint64_t> approx_bytes);

// Downloads "<file>.tar.bz2" into `models_dir`, unpacks it to `dest` and ends
// with `finalize`. `file` must be a plain file name.
Result<void> download_bundle(const fw::AppHandle& app, std::string_view kind, std::string_view model,
                             const std::string& url, std::optional<std::uint64_t> approx_bytes,
                             const std::filesystem::path& models_dir, std::string_view file,
                             const std::filesystem::path& dest, const std::stop_token& cancel);

// Turns an outcome into events ("/done" or "/canceled", then "changed"), a
// "[download] {kind} {model}: {message}" line on failure, and the reply.
Result<void> finalize(const fw::AppHandle& app, std::string_view kind, std::string_view model,
                      const DownloadResult<void>& result);

// Waits `duration`; false as soon as stop is requested (at once, not at the next check).
bool sleep_cancelable(std::chrono::milliseconds duration, const std::stop_token& cancel);

// Progress of a model's running download as its status reports it:
// {"received": bytes on disk, "total": the expected size or null}.
struct DownloadProgressSnapshot {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  static constexpr std::string_view json_name = "DownloadProgressSnapshot";
  static constexpr auto json_fields = std::tuple{util::required("received", &DownloadProgressSnapshot::received),
                                                 util::optional("total", &DownloadProgressSnapshot::total)};
  Json to_json() const;
};

// The status of one downloadable model (the replies of `local_llm_status`
// and `tts_status`); every key always present, in this order.
struct ModelStatus {
  std::string id;
  bool installed = false;
  bool downloading = false;
  std::string model_file;
  std::string path;
  std::optional<std::uint64_t> size_bytes;                    // when installed
  std::optional<DownloadProgressSnapshot> download_progress;  // when downloading
  std::optional<std::uint64_t> partial_bytes;                 // a partial download left, not running
  static constexpr std::string_view json_name = "ModelStatus";
  static constexpr auto json_fields = std::tuple{
      util::required("id", &ModelStatus::id),
      util::required("installed", &ModelStatus::installed),
      util::required("downloading", &ModelStatus::downloading),
      util::required("model_file", &ModelStatus::model_file),
      util::required("path", &ModelStatus::path),
      util::optional("size_bytes", &ModelStatus::size_bytes),
      util::optional("download_progress", &ModelStatus::download_progress),
      util::optional("partial_bytes", &ModelStatus::partial_bytes)};
  Json to_json() const;
};

}  // namespace korvale::downloader
