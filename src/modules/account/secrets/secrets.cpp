#include "modules/account/secrets/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"

namespace korvale::secrets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Serialises every read-modify-write of a secrets file in this process.
std::mutex& write_lock() {
  static std::mutex mu;
  return mu;
}

std::string errno_text(int e) { return std::strerror(e); }

// Wipes a buffer that held a secret.
void wipe(std::string& s) { OPENSSL_cleanse(s.data(), s.size()); }

// Parses the file's text; nullopt when it is not a readable secrets file.
std::optional<std::map<std::string, std::string>> parse(std::string_view text) {
  util::JsonDocument doc(text);
  if (doc.syntax_error()) return std::nullopt;
  util::ValueRef root = doc.root();
  if (root.kind() != util::ValueRef::Kind::Object) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool seen = false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root.key(i) != "keys") continue;
    if (seen) return std::nullopt;  // given twice
    seen = true;
    util::ValueRef map = root.member(i);
    if (map.kind() != util::ValueRef::Kind::Object) return std::nullopt;
    for (std::size_t k = 0; k < map.size(); ++k) {
      util::ValueRef v = map.member(k);
      if (v.kind() != util::ValueRef::Kind::String) return std::nullopt;
      keys[std::string(map.key(k))] = v.as_string();
    }
  }
  return keys;
}

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// -- the key ----------------------------------------------------------------------

std::optional<Key> read_key(const fs::path& dir) {
  // Only a regular file: anything else in its place is no key, at once.
  auto fd = util::open_regular(dir / kKeyFileName, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  Key key{};
  std::uint8_t extra = 0;
  ssize_t n = ::read(fd->get(), key.data(), key.size());
  bool exact = n == static_cast<ssize_t>(key.size()) && ::read(fd->get(), &extra, 1) == 0;
  fd->reset();
  if (!exact) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

namespace {

// Keeps `path` as "<path>.bak-<ms>" (0600); nothing when it does not exist.
Result<void> move_aside(const fs::path& path, std::int64_t ms) {
  fs::path bak = path;
  bak += fmt::format(".bak-{}", ms);
  if (::rename(path.c_str(), bak.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fail(fmt::format("rename: {}", errno_text(errno)));
  }
  ::chmod(bak.c_str(), 0600);
  return {};
}

// A key file stands in the way but cannot be used: keep it and the secrets
// file it encrypted (whose values can no longer be read) under ".bak-<ms>",
// so a fresh key can take its place. The secrets file goes first: a crash in
// between leaves the damaged key, which is moved again next time.
Result<void> set_aside_damaged_key(const fs::path& dir) {
  const std::int64_t ms = unix_ms();
  if (auto r = move_aside(dir / kFileName, ms); !r) return r;
  if (auto r = move_aside(dir / kKeyFileName, ms); !r) return r;
  util::logf("secrets",
             "{} could not be used; kept it and {} as .bak-{} and started a new key: sign in and enter API keys again",
             kKeyFileName, kFileName, ms);
  return {};
}

}  // namespace

Result<Key> ensure_key(const fs::path& dir) {
  const fs::path target = dir / kKeyFileName;
  if (auto key = read_key(dir)) return *key;
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    // Never overwritten: a key file that exists but is unusable is moved aside.
    if (auto r = set_aside_damaged_key(dir); !r) return fail("aead key");
  }
  fs::create_directories(dir, ec);
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("rng");
  // Written whole under a private name, then linked in place: link() never
  // replaces an existing key, and no reader ever sees a short key file.
  const fs::path tmp = util::unique_partial_path(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("aead key");
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(tmp.c_str(), target.c_str()) != 0) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) {
    OPENSSL_cleanse(key.data(), key.size());
    // Another writer may have created it first: use theirs.
    if (auto theirs = read_key(dir)) return *theirs;
    return fail("aead key");
  }
  return key;
}

// -- values -----------------------------------------------------------------

Result<std::string> encrypt_value(const Key& key, std::string_view plaintext) {
  std::uint8_t nonce[kNonce];
  if (RAND_bytes(nonce, kNonce) != 1) return fail("rng");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    return fail("aead key");
  std::string payload(kNonce + plaintext.size() + kTag, '\0');
  std::memcpy(payload.data(), nonce, kNonce);
  auto* out = reinterpret_cast<unsigned char*>(payload.data() + kNonce);
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
      return fail("seal");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out + total, &len) != 1) return fail("seal");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, payload.data() + kNonce + plaintext.size()) != 1)
    return fail("seal");
  return "v1:" + util::base64_encode(payload);
}

std::optional<std::string> decrypt_value(const std::optional<Key>& key, std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  std::string text;
  if (stored.starts_with("v1:")) {
    auto payload = util::base64_decode_strict(stored.substr(3));
    if (!payload || payload->size() < kNonce + kTag || !key) return std::nullopt;
    const std::size_t n = payload->size() - kNonce - kTag;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(),
                           reinterpret_cast<const unsigned char*>(payload->data())) != 1)
      return std::nullopt;
    text.assign(n, '\0');
    int len = 0;
    int total = 0;
    if (n > 0) {
      if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &len,
                            reinterpret_cast<const unsigned char*>(payload->data() + kNonce), static_cast<int>(n)) != 1)
        return std::nullopt;
      total = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, payload->data() + kNonce + n) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + total, &len) != 1) {
      wipe(text);
      return std::nullopt;
    }
    wipe(*payload);
    std::string lossy = fw::process::lossy_utf8(text);
    wipe(text);
    text = std::move(lossy);
  } else {
    auto plain = util::base64_decode_strict(stored);
    if (!plain) return std::nullopt;
    if (fw::process::lossy_utf8(*plain) != *plain) return std::nullopt;
    text = std::move(*plain);
  }
  std::string trimmed(util::trim_white_space(text));
  wipe(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// -- the file ---------------------------------------------------------------

Result<SecretsFile> load_file(const fs::path& file) {
  constexpr std::size_t kMaxFile = 16u << 20;
  auto fd = util::open_regular(file, O_RDONLY);
  if (!fd) {
    if (fd.error() == ENOENT || fd.error() == ENOTDIR) return SecretsFile{};
    return fail(fmt::format("read secrets: {}", util::open_error_text(fd.error())));
  }
  auto read = util::read_open(fd->get(), kMaxFile + 1);
  if (!read) return fail(fmt::format("read secrets: {}", util::open_error_text(read.error())));
  std::string text = std::move(*read);
  if (text.size() > kMaxFile) {
    wipe(text);
    return fail("read secrets: file too large");
  }
  if (fw::process::lossy_utf8(text) != text) return fail("read secrets: stream did not contain valid UTF-8");
  SecretsFile out;
  if (auto keys = parse(text))
    out.keys = std::move(*keys);
  else
    out.unparsable = true;
  wipe(text);
  return out;
}

Result<void> save_file(const fs::path& file, const SecretsFile& secrets) {
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(fmt::format("mkdir: {}", ec.message()));
  }
  Json keys = Json::object();
  for (const auto& [name, value] : secrets.keys) keys[name] = value;
  Json doc = Json::object();
  doc["keys"] = std::move(keys);
  std::string text = util::to_json_pretty(doc);
  auto r = util::atomic_write(file, text, std::nullopt, 0600);
  if (!r) return r;
  ::chmod(file.c_str(), 0600);  // the rename kept the sibling's bits; make sure
  return {};
}

// -- entries ------------------------------------------------------------------

Result<std::optional<std::string>> get_key_in(const fs::path& dir, std::string_view name) {
  auto file = load_file(dir / kFileName);
  if (!file) return std::unexpected(std::move(file.error()));
  auto it = file->keys.find(std::string(name));
  if (it == file->keys.end()) return std::optional<std::string>();
  return decrypt_value(read_key(dir), it->second);
}

namespace {

// `set_key_in` with the write lock held.
Result<void> set_key_locked(const fs::path& dir, std::string_view name, std::string_view plaintext) {
  const fs::path path = dir / kFileName;
  if (auto readable = load_file(path); !readable) return std::unexpected(std::move(readable.error()));
  auto key = ensure_key(dir);
  if (!key) return std::unexpected(std::move(key.error()));
  // Loaded after the key: setting a damaged key aside also sets the file aside.
  auto file = load_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto stored = encrypt_value(*key, plaintext);
  OPENSSL_cleanse(key->data(), key->size());
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (file->unparsable) {
    // Keep what could not be read before replacing it.
    if (auto r = move_aside(path, unix_ms()); !r) return r;
  }
  file->keys[std::string(name)] = std::move(*stored);
  return save_file(path, *file);
}

}  // namespace

Result<void> set_key_in(const fs::path& dir, std::string_view name, std::string_view plaintext) {
  std::lock_guard lock(write_lock());
  return set_key_locked(dir, name, plaintext);
}

Result<std::optional<std::string>> set_key_and_read_back_in(const fs::path& dir, std::string_view name,
                                                            std::string_view plaintext) {
  std::lock_guard lock(write_lock());
  if (auto r = set_key_locked(dir, name, plaintext); !r) return std::unexpected(std::move(r.error()));
  return get_key_in(dir, name);
}

std::vector<util::PartialSet> partial_sets(const fs::path& dir) {
  return {{dir, {std::string(kFileName), std::string(kKeyFileName)}}};
}

Result<void> clear_key_in(const fs::path& dir, std::string_view name) {
  std::lock_guard lock(write_lock());
  const fs::path path = dir / kFileName;
  auto file = load_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->keys.erase(std::string(name)) == 0) return {};
  return save_file(path, *file);
}

Result<fs::path> secrets_path(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(fmt::format("app_data_dir: {}", dir.error()));
  return *dir / kFileName;
}

namespace {
Result<fs::path> folder(const fw::AppHandle& app) {
  auto p = secrets_path(app);
  if (!p) return std::unexpected(std::move(p.error()));
  return p->parent_path();
}
}  // namespace

Result<std::optional<std::string>> get_key(const fw::AppHandle& app, std::string_view name) {
  auto dir = folder(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return get_key_in(*dir, name);
}

Result<void> set_key(const fw::AppHandle& app, std::string_view name, std::string_view plaintext) {
  auto dir = folder(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return set_key_in(*dir, name, plaintext);
}

Result<std::optional<std::string>> set_key_and_read_back(const fw::AppHandle& app, std::string_view name,
                                                         std::string_view plaintext) {
  auto dir = folder(app);
  if (!dir) return std::unexpected(dir.error());
  return set_key_and_read_back_in(*dir, name, plaintext);
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto dir = folder(app);
  if (!dir) return {};
  return partial_sets(*dir);
}

Result<void> clear_key(const fw::AppHandle& app, std::string_view name) {
  auto dir = folder(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return clear_key_in(*dir, name);
}

}  // namespace korvale::secrets
