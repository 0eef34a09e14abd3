// The updater plugin: checks the configured endpoint for a newer release,
// downloads its package and verifies the package's minisign signature against
// the configured public key before keeping anything. Downloaded bytes are
// never executed or unpacked; installing is not supported on Linux.
//
// Endpoint: a URL template in which "{{target}}" (the operating system,
// "linux"), "{{arch}}" ("x86_64", "aarch64", ...) and "{{current_version}}"
// (the running version) are filled in. Only https URLs are fetched, except
// plain http to a loopback host (127.0.0.1, localhost, ::1); redirects stay
// within the same rule.
//
// Release manifest (JSON): "version" (semantic version, an optional leading
// "v"), optional "notes" and "pub_date", and either "platforms" with an entry
// "<target>-<arch>" holding "url" and "signature", or "url" and "signature" at
// the top level. Status 204 means "no update". A release counts as an update
// when its version is newer than the running one.
//
// Signatures: the public key is base64 of the two-line minisign public-key
// text (or of the key line alone); the signature is base64 of the four-line
// minisign signature text. Both the prehashed ("ED", BLAKE2b-512) and legacy
// ("Ed") Ed25519 forms are accepted; the key ids must match, and the trusted
// comment's global signature must verify too.
//
// Threads: `check`, `download` and the commands do blocking network I/O; call
// them from a runtime task, never on the main thread. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"

namespace korvale::fw::plugins {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key text
  std::chrono::milliseconds timeout{30000};
  size_t max_manifest_bytes = 1024 * 1024;
  size_t max_package_bytes = size_t{512} * 1024 * 1024;
  // The endpoints and public key of the app's configuration (the backend
  // origin of KORVALE_BACKEND_URL included).
  static UpdaterSettings from_config(const Config& config);
};

struct UpdateInfo {
  std::string current_version;
  std::string version;  // as the manifest wrote it, without a leading "v"
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
  Json raw_json;
  // {"currentVersion", "version", "date", "body", "rawJson"}
  Json to_json() const;
};

class UpdaterPlugin : public Plugin {
 public:
  // Takes its endpoints and key from the app's configuration when the app is built.
  UpdaterPlugin() = default;
  explicit UpdaterPlugin(UpdaterSettings settings) : settings_(std::move(settings)), from_config_(false) {}
  std::string name() const override { return "updater"; }
  Result<void> initialize(const AppHandle& app) override;
  const UpdaterSettings& settings() const { return settings_; }

  // Asks the endpoints in order; the first that answers decides. Answers the
  // update (also remembered as pending) or nullopt when none is newer.
  // Errors: "updater: could not fetch a valid release JSON from the remote: {}",
  // "updater: the platform `{}` was not found in the response `platforms` object",
  // "updater: invalid version {}".
  Result<std::optional<UpdateInfo>> check(const std::string& current_version,
                                          std::optional<std::chrono::milliseconds> timeout = {});

  // Downloads the package of `info` and verifies it; answers the verified
  // bytes. Errors: "download: {}", "signature verification failed: {}".
  Result<std::vector<uint8_t>> download(const UpdateInfo& info) const;

  // Downloads the pending update and keeps its verified bytes in memory. The
  // bytes kept before are dropped first, so after a failure nothing is kept.
  // Error "updater: no update is pending; call check first" without one.
  Result<void> download_pending();
  // Always "install: not supported on this platform".
  Result<void> install() const;

  std::optional<UpdateInfo> pending() const;
  // Size of the verified package kept in memory; nullopt when none.
  std::optional<size_t> downloaded_size() const;

 private:
  UpdaterSettings settings_;  // written only by initialize, before any use
  bool from_config_ = true;
  mutable std::mutex mu_;
  std::optional<UpdateInfo> pending_;
  std::optional<std::vector<uint8_t>> downloaded_;
};

namespace updater {

std::string_view current_target();  // "linux"
std::string_view current_arch();     // "x86_64", "aarch64", "i686", "armv7", "riscv64"

std::string fill_endpoint(std::string_view tmpl, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// <0, 0, >0 as a is older than, equal to, newer than b (semantic versions,
// build metadata ignored). Error: "invalid version {}".
Result<int> compare_versions(std::string_view a, std::string_view b);

// Reads a release manifest for the platform key "<target>-<arch>".
Result<UpdateInfo> parse_manifest(const Json& manifest, std::string_view platform_key,
                                  std::string_view current_version);

// Verifies `data` against a minisign signature with the given public key
// (both as described above). Errors name the failed part: "invalid public
// key: {}", "invalid signature: {}", "the signature was made with another key",
// "the package signature does not match", "the trusted comment signature does
// not match".
Result<void> verify_minisign(std::span<const uint8_t> data, std::string_view signature_b64,
                             std::string_view pubkey_b64);

// Strict standard base64 (util/base64.hpp); error "not base64".
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

// "plugin:updater|{check,download,download_and_install,install}". check takes
// an optional "timeout" (milliseconds) and answers null or UpdateInfo::to_json;
// download fetches and verifies the pending update (null); install and
// download_and_install answer "install: not supported on this platform".
// Blocking: run it from a runtime task.
Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args);

}  // namespace updater

}  // namespace korvale::fw::plugins
