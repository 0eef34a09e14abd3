#include "framework/plugins/updater.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "framework/plugins/common.hpp"
#include "util/base64.hpp"
#include "util/http_exchange.hpp"
#include "util/url.hpp"

namespace korvale::fw::plugins {

namespace {

// -- HTTP (libcurl) ------------------------------------------------------------

struct HttpReply {
  long status = 0;
  std::string body;
};

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// https anywhere; plain http only to this machine. Answers whether the URL is http.
Result<bool> check_url(const std::string& url) {
  auto u = util::parse_url(url);
  if (!u) return fail(u.error());
  if (u->scheme == "https") return false;
  if (u->scheme == "http" && is_loopback_host(u->host)) return true;
  return fail(fmt::format("refusing {}: only https (or http to this machine) is allowed", url));
}

Result<HttpReply> http_get(const std::string& url, size_t max_bytes, std::chrono::milliseconds timeout,
                           const char* accept) {
  auto plain_http = check_url(url);
  if (!plain_http) return fail(plain_http.error());
  util::http::Request request;
  request.url = url;
  request.headers.push_back(fmt::format("Accept: {}", accept));
  request.protocols = *plain_http ? "http,https" : "https";
  request.follow_redirects = 5;
  request.connect_timeout = std::chrono::milliseconds(std::min<long long>(timeout.count(), 15000));
  request.timeout = timeout;
  request.user_agent = "Korvale-Updater";
  request.max_body = max_bytes;
  request.refuse_declared_oversize = true;
  // A quit ends the request at once (the exchange's own stop).
  auto done = util::http::exchange(request);
  if (!done)
    return fail(done.error().kind == util::http::SetupError::Kind::Library
                    ? fmt::format("network: {}", done.error().message)
                    : std::string("network: cannot create a request"));
  if (done->too_large) return fail(fmt::format("the response is larger than {} bytes", max_bytes));
  if (done->code != CURLE_OK) return fail(fmt::format("network: {}", done->code_text));
  return HttpReply{done->status, std::move(done->body)};
}

// -- versions --------------------------------------------------------------------

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  auto bad = [&] { return fail(fmt::format("updater: invalid version {}", text)); };
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view core = s, pre;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    if (pre.empty()) return bad();
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return bad();
  SemVer v;
  uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (!all_digits(parts[i]) || parts[i].size() > 18) return bad();
    *fields[i] = std::stoull(parts[i]);
  }
  if (!pre.empty()) {
    v.pre = split(pre, '.');
    for (auto& id : v.pre)
      if (id.empty()) return bad();
  }
  return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i])) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = a[i].compare(b[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// -- minisign (Ed25519 through OpenSSL) ----------------------------------------------

std::vector<std::string> text_lines(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines = split(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), '\n');
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ed25519_verify(const uint8_t pk[32], std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

Result<std::vector<uint8_t>> blake2b512(std::span<const uint8_t> data) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), EVP_MD_free);
  if (!md) return fail("BLAKE2b-512 is not available");
  std::vector<uint8_t> out(64);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md.get(), nullptr) != 1 || len != 64)
    return fail("BLAKE2b-512 failed");
  return out;
}

struct PublicKey {
  uint8_t key_id[8];
  uint8_t pk[32];
};

Result<PublicKey> decode_public_key(std::string_view pubkey_b64) {
  auto text = updater::base64_decode(pubkey_b64);
  if (!text) return fail("invalid public key: " + text.error());
  std::vector<uint8_t> raw;
  auto lines = text_lines(*text);
  if (!lines.empty() && lines[0].rfind("untrusted comment:", 0) == 0) {
    if (lines.size() < 2) return fail("invalid public key: the key line is missing");
    auto k = updater::base64_decode(lines[1]);
    if (!k) return fail("invalid public key: " + k.error());
    raw = std::move(*k);
  } else if (text->size() == 42) {
    raw = std::move(*text);  // the key line's bytes themselves
  } else if (lines.size() == 1) {
    auto k = updater::base64_decode(lines[0]);
    if (!k) return fail("invalid public key: " + k.error());
    raw = std::move(*k);
  }
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return fail("invalid public key: not an Ed25519 minisign key");
  PublicKey out;
  std::copy(raw.begin() + 2, raw.begin() + 10, out.key_id);
  std::copy(raw.begin() + 10, raw.end(), out.pk);
  return out;
}

constexpr size_t kMaxSignatureText = 16 * 1024;

}  // namespace

// -- settings and info ---------------------------------------------------------------

UpdaterSettings UpdaterSettings::from_config(const Config& config) {
  UpdaterSettings s;
  s.endpoints = config.updater_endpoints;
  s.pubkey = config.updater_pubkey;
  return s;
}

Json UpdateInfo::to_json() const {
  Json out = Json::object();
  out["currentVersion"] = current_version;
  out["version"] = version;
  out["date"] = date ? Json(*date) : Json(nullptr);
  out["body"] = body ? Json(*body) : Json(nullptr);
  out["rawJson"] = raw_json;
  return out;
}

// -- updater:: helpers ------------------------------------------------------------------

namespace updater {

std::string_view current_target() { return "linux"; }

std::string_view current_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string fill_endpoint(std::string_view tmpl, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(tmpl);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  replace_all("{{current_version}}", current_version);
  return out;
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  if (!va) return fail(va.error());
  auto vb = parse_semver(b);
  if (!vb) return fail(vb.error());
  auto tie = [](const SemVer& v) { return std::tie(v.major, v.minor, v.patch); };
  if (tie(*va) != tie(*vb)) return tie(*va) < tie(*vb) ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

Result<UpdateInfo> parse_manifest(const Json& m, std::string_view platform_key, std::string_view current_version) {
  if (!m.is_object()) return fail("updater: the release JSON is not an object");
  auto text_field = [&](const Json& obj, const char* key) -> Result<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return fail(fmt::format("updater: the release JSON has no `{}` text", key));
    return it->get<std::string>();
  };
  auto opt_text = [&](const char* key) -> std::optional<std::string> {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text_field(m, "version");
  if (!version) return fail(version.error());
  if (auto v = parse_semver(*version); !v) return fail(v.error());
  UpdateInfo info;
  info.current_version = std::string(current_version);
  info.version = (!version->empty() && (version->front() == 'v' || version->front() == 'V')) ? version->substr(1)
                                                                                              : *version;
  info.body = opt_text("notes");
  info.date = opt_text("pub_date");
  const Json* entry = &m;
  if (auto p = m.find("platforms"); p != m.end()) {
    if (!p->is_object()) return fail("updater: the release JSON's `platforms` is not an object");
    auto e = p->find(std::string(platform_key));
    if (e == p->end() || !e->is_object())
      return fail(fmt::format("updater: the platform `{}` was not found in the response `platforms` object",
                              platform_key));
    entry = &*e;
  }
  auto url = text_field(*entry, "url");
  if (!url) return fail(url.error());
  auto sig = text_field(*entry, "signature");
  if (!sig) return fail(sig.error());
  info.url = std::move(*url);
  info.signature = std::move(*sig);
  info.raw_json = m;
  return info;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  auto r = util::base64_decode(text);
  if (!r) return fail("not base64");
  return r;
}

Result<void> verify_minisign(std::span<const uint8_t> data, std::string_view signature_b64,
                             std::string_view pubkey_b64) {
  auto key = decode_public_key(pubkey_b64);
  if (!key) return fail(key.error());
  if (signature_b64.size() > kMaxSignatureText) return fail("invalid signature: too long");
  auto text = base64_decode(signature_b64);
  if (!text) return fail("invalid signature: " + text.error());
  auto lines = text_lines(*text);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    return fail("invalid signature: not a minisign signature");
  static constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return fail("invalid signature: the trusted comment is missing");
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return fail("invalid signature: malformed signature line");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: malformed trusted comment signature");
  bool prehashed;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    prehashed = false;
  else
    return fail("invalid signature: unsupported signature algorithm");
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->key_id)) return fail("the signature was made with another key");
  std::span<const uint8_t> signature(sig->data() + 10, 64);

  std::vector<uint8_t> digest;
  std::span<const uint8_t> message = data;
  if (prehashed) {
    auto d = blake2b512(data);
    if (!d) return fail(d.error());
    digest = std::move(*d);
    message = digest;
  }
  if (!ed25519_verify(key->pk, message, signature)) return fail("the package signature does not match");

  std::vector<uint8_t> global_msg(signature.begin(), signature.end());
  std::string_view trusted = std::string_view(lines[2]).substr(kTrusted.size());
  global_msg.insert(global_msg.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key->pk, global_msg, *global)) return fail("the trusted comment signature does not match");
  return {};
}

}  // namespace updater

// -- UpdaterPlugin ---------------------------------------------------------------------

Result<void> UpdaterPlugin::initialize(const AppHandle& app) {
  // Runs once, while the app is built, before any command can reach the plugin.
  if (from_config_) settings_ = UpdaterSettings::from_config(app.config());
  return {};
}

Result<std::optional<UpdateInfo>> UpdaterPlugin::check(const std::string& current_version,
                                                       std::optional<std::chrono::milliseconds> timeout) {
  if (auto v = parse_semver(current_version); !v) return fail(v.error());
  std::string platform_key = fmt::format("{}-{}", updater::current_target(), updater::current_arch());
  std::string last_error = "no endpoint is configured";
  for (const auto& tmpl : settings_.endpoints) {
    std::string url =
        updater::fill_endpoint(tmpl, updater::current_target(), updater::current_arch(), current_version);
    auto reply = http_get(url, settings_.max_manifest_bytes, timeout.value_or(settings_.timeout), "application/json");
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    if (reply->status == 204) {
      std::lock_guard lock(mu_);
      pending_.reset();
      return std::optional<UpdateInfo>{};
    }
    if (reply->status != 200) {
      last_error = fmt::format("status {}", reply->status);
      continue;
    }
    auto manifest = detail::parse_json_limited(reply->body, 32);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    auto info = updater::parse_manifest(*manifest, platform_key, current_version);
    if (!info) return fail(info.error());
    auto newer = updater::compare_versions(info->version, current_version);
    if (!newer) return fail(newer.error());
    std::lock_guard lock(mu_);
    if (*newer <= 0) {
      pending_.reset();
      return std::optional<UpdateInfo>{};
    }
    pending_ = *info;
    return std::optional<UpdateInfo>(std::move(*info));
  }
  return fail("updater: could not fetch a valid release JSON from the remote: " + last_error);
}

Result<std::vector<uint8_t>> UpdaterPlugin::download(const UpdateInfo& info) const {
  auto reply = http_get(info.url, settings_.max_package_bytes, settings_.timeout, "application/octet-stream");
  if (!reply) return fail("download: " + reply.error());
  if (reply->status < 200 || reply->status >= 300) return fail(fmt::format("download: status {}", reply->status));
  std::vector<uint8_t> bytes(reply->body.begin(), reply->body.end());
  reply->body.clear();
  reply->body.shrink_to_fit();
  auto ok = updater::verify_minisign(bytes, info.signature, settings_.pubkey);
  if (!ok) return fail("signature verification failed: " + ok.error());
  return bytes;
}

Result<void> UpdaterPlugin::download_pending() {
  std::optional<UpdateInfo> info;
  {
    std::lock_guard lock(mu_);
    downloaded_.reset();
    info = pending_;
  }
  if (!info) return fail("updater: no update is pending; call check first");
  auto bytes = download(*info);
  if (!bytes) return fail(bytes.error());
  std::lock_guard lock(mu_);
  downloaded_ = std::move(*bytes);
  return {};
}

Result<void> UpdaterPlugin::install() const { return fail("install: not supported on this platform"); }

std::optional<UpdateInfo> UpdaterPlugin::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

std::optional<size_t> UpdaterPlugin::downloaded_size() const {
  std::lock_guard lock(mu_);
  if (!downloaded_) return std::nullopt;
  return downloaded_->size();
}

namespace updater {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args) {
  auto* p = app.plugin<UpdaterPlugin>();
  if (!p) return fail("updater plugin is not registered");
  if (cmd == "check") {
    std::optional<std::chrono::milliseconds> timeout;
    if (args.is_object() && args.contains("timeout") && !args["timeout"].is_null()) {
      const Json& t = args["timeout"];
      if (!t.is_number_unsigned() || t.get<uint64_t>() == 0 || t.get<uint64_t>() > 600000)
        return fail(detail::invalid_args(cmd, "timeout", "expected a number of milliseconds from 1 to 600000"));
      timeout = std::chrono::milliseconds(t.get<uint64_t>());
    }
    auto r = p->check(app.config().version, timeout);
    if (!r) return fail(r.error());
    if (!*r) return Json(nullptr);
    return (*r)->to_json();
  }
  if (cmd == "download") {
    if (auto r = p->download_pending(); !r) return fail(r.error());
    return Json(nullptr);
  }
  if (cmd == "install" || cmd == "download_and_install") {
    auto r = p->install();
    return fail(r.error());
  }
  return fail(detail::command_not_found(cmd));
}

}  // namespace updater

}  // namespace korvale::fw::plugins
