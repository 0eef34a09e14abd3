// The encrypted secrets file: a few named secret texts (the account session,
// the providers' API keys) in "api-keys.json" in the application-data folder.
//
// File: {"keys": {name: stored value}}, two-space indentation, mode 0600,
// replaced atomically through the sibling "api-keys.json.partial" (also 0600).
// Stored value: "v1:" + base64(nonce 12 bytes | ciphertext | GCM tag 16 bytes),
// AES-256-GCM with empty associated data and a fresh random nonce per value.
// Values without the prefix are an older form (base64 of the plain text):
// read, never written.
//
// Key: 32 random bytes in "api-keys.key" beside the file, mode 0600, created
// exclusively by the first encryption and never overwritten. When it is
// missing or unusable (not 32 bytes, not a file, no access), "v1:" values read
// as none (as on another machine). The next write then sets an unusable key
// file aside as "api-keys.key.bak-<unix ms>", together with the secrets file
// it encrypted ("api-keys.json.bak-<same ms>", its values can no longer be
// read), logs that once, and starts a fresh key.
//
// A file that cannot be parsed reads as empty; the next `set_key` first keeps
// it as "api-keys.json.bak-<unix ms>".
//
// All operations block on file work (call them from runtime workers). Writers
// (`set_key`, `clear_key`) are serialised by one process-wide lock held
// across their read-modify-write; readers take no lock. Nothing here logs a
// value or the key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "util/atomic_file.hpp"

namespace korvale::secrets {

inline constexpr std::string_view kFileName = "api-keys.json";
inline constexpr std::string_view kKeyFileName = "api-keys.key";

using Key = std::array<std::uint8_t, 32>;

// The file in memory, loaded afresh by every operation.
struct SecretsFile {
  std::map<std::string, std::string> keys;
  // The file exists but could not be parsed (it reads as empty).
  bool unparsable = false;
};

// The application-data folder's file; "app_data_dir: {}" when there is none.
Result<std::filesystem::path> secrets_path(const fw::AppHandle& app);

// Entry points by application. Errors: "app_data_dir: {}", "read secrets: {}",
// "mkdir: {}", "write: {}", "rename: {}", "aead key", "rng", "seal".
Result<std::optional<std::string>> get_key(const fw::AppHandle& app, std::string_view name);
Result<void> set_key(const fw::AppHandle& app, std::string_view name, std::string_view plaintext);
Result<void> clear_key(const fw::AppHandle& app, std::string_view name);
// `set_key`, then `get_key` of the same name, both under the write lock, so
// the answer is what this call stored (no other writer in between).
Result<std::optional<std::string>> set_key_and_read_back(const fw::AppHandle& app, std::string_view name,
                                                         std::string_view plaintext);
// The temporary siblings of the secrets file and the key (util::PartialSet).
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

// The same by folder (the folder holding "api-keys.json" and the key).
Result<std::optional<std::string>> get_key_in(const std::filesystem::path& dir, std::string_view name);
Result<void> set_key_in(const std::filesystem::path& dir, std::string_view name, std::string_view plaintext);
Result<void> clear_key_in(const std::filesystem::path& dir, std::string_view name);
Result<std::optional<std::string>> set_key_and_read_back_in(const std::filesystem::path& dir, std::string_view name,
                                                            std::string_view plaintext);
std::vector<util::PartialSet> partial_sets(const std::filesystem::path& dir);

// File form. A missing file is empty; an unreadable one "read secrets: {}".
Result<SecretsFile> load_file(const std::filesystem::path& file);
// Creates the folder, writes atomically with mode 0600.
Result<void> save_file(const std::filesystem::path& file, const SecretsFile& secrets);

// The key of `dir`: none when the key file is missing or unusable.
std::optional<Key> read_key(const std::filesystem::path& dir);
// The key of `dir`, created (exclusively, 0600) when missing; an unusable key
// file is first set aside with the secrets file (see above). "aead key" when
// that fails or no key can be created; "rng" when no random bytes are
// available.
Result<Key> ensure_key(const std::filesystem::path& dir);

// A stored value in the current form. Errors: "rng", "seal".
Result<std::string> encrypt_value(const Key& key, std::string_view plaintext);
// The plain text (trimmed of white space), or none: empty, undecodable, failed
// authentication, no key for a "v1:" value, or empty after trimming.
std::optional<std::string> decrypt_value(const std::optional<Key>& key, std::string_view stored);

}  // namespace korvale::secrets
