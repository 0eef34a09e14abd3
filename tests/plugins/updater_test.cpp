#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "framework/config.hpp"
#include "framework/plugins/plugins.hpp"

namespace {

namespace fs = std::filesystem;
namespace fw = korvale::fw;

using korvale::Json;
using korvale::fw::plugins::UpdaterPlugin;
using korvale::fw::plugins::UpdaterSettings;
namespace updater = korvale::fw::plugins::updater;
using Bytes = std::vector<uint8_t>;

std::string b64(const void* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(data),
                            static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}
std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

// A minisign key pair made with OpenSSL, writing keys and signatures in the
// minisign text forms (each base64-wrapped as the updater settings expect).
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(key_, pk_, &len);
    RAND_bytes(id_, 8);
  }
  ~Signer() { EVP_PKEY_free(key_); }

  std::string pubkey_b64() const {
    std::string line = "Ed" + std::string(reinterpret_cast<const char*>(id_), 8) +
                       std::string(reinterpret_cast<const char*>(pk_), 32);
    return b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + b64(line) + "\n");
  }

  std::string sign_b64(const Bytes& data, bool prehashed = true, std::string trusted = "timestamp:1700000000\tfile:korvale.tar.gz") const {
    Bytes msg = data;
    if (prehashed) {
      msg.resize(64);
      unsigned int n = 0;
      EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
      EVP_Digest(data.data(), data.size(), msg.data(), &n, md, nullptr);
      EVP_MD_free(md);
    }
    std::string sig = raw_sign(msg);
    std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id_), 8) + sig;
    Bytes global_msg(sig.begin(), sig.end());
    global_msg.insert(global_msg.end(), trusted.begin(), trusted.end());
    std::string global = raw_sign(global_msg);
    return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
               "\n" + b64(global) + "\n");
  }

 private:
  std::string raw_sign(const Bytes& msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    std::string sig(64, '\0');
    size_t len = 64;
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  EVP_PKEY* key_ = nullptr;
  uint8_t pk_[32]{};
  uint8_t id_[8]{};
};

// A tiny HTTP/1.1 server on 127.0.0.1 (random port): one request per
// connection, answers from a path table, records the paths asked for.
class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string path = req.substr(req.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Reply r{404, "not found"};
      {
        std::lock_guard lock(mu_);
        paths_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                         std::to_string(r.status == 204 ? 0 : r.body.size()) + "\r\nConnection: close\r\n\r\n";
      std::string out = head + (r.status == 204 ? "" : r.body);
      for (size_t off = 0; off < out.size();) {
        ssize_t n = ::write(c, out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> paths_;
};

class UpdaterTest : public plugin_test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (int i = 0; i < 5000; ++i) package_.push_back(static_cast<uint8_t>(i * 7 + 3));
  }
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {server_.base() + "/updater/{{target}}/{{arch}}/{{current_version}}"};
    s.pubkey = signer_.pubkey_b64();
    s.timeout = std::chrono::seconds(10);
    return s;
  }
  std::string platform_path() const {
    return "/updater/" + std::string(updater::current_target()) + "/" + std::string(updater::current_arch()) + "/0.3.0";
  }
  Json manifest(const std::string& version, const std::string& signature) const {
    std::string key = std::string(updater::current_target()) + "-" + std::string(updater::current_arch());
    return Json{{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2025-01-02T03:04:05Z"},
                {"platforms", {{key, {{"signature", signature}, {"url", server_.base() + "/pkg/korvale.tar.gz"}}}}}};
  }
  void serve_package(const Bytes& bytes) {
    server_.route("/pkg/korvale.tar.gz", {200, std::string(bytes.begin(), bytes.end())});
  }

  LoopbackServer server_;
  Signer signer_;
  Bytes package_;
};

TEST_F(UpdaterTest, CheckFillsTheEndpointAndDownloadVerifies) {
  server_.route(platform_path(), {200, manifest("v0.4.0", signer_.sign_b64(package_)).dump()});
  serve_package(package_);
  auto app = build_with<UpdaterPlugin>(settings());
  auto h = app.handle();

  auto checked = updater::handle_command(h, "check", Json::object());
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["currentVersion"], "0.3.0");
  EXPECT_EQ((*checked)["version"], "0.4.0");
  EXPECT_EQ((*checked)["body"], "Fixes");
  EXPECT_EQ((*checked)["date"], "2025-01-02T03:04:05Z");
  ASSERT_FALSE(server_.paths().empty());
  EXPECT_EQ(server_.paths()[0], platform_path());

  auto downloaded = updater::handle_command(h, "download", Json::object());
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(h.plugin<UpdaterPlugin>()->downloaded_size(), package_.size());

  auto install = updater::handle_command(h, "install", Json::object());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "install: not supported on this platform");
}

TEST_F(UpdaterTest, OneFlippedByteFailsAndNothingIsKept) {
  server_.route(platform_path(), {200, manifest("0.4.0", signer_.sign_b64(package_)).dump()});
  serve_package(package_);
  auto app = build_with<UpdaterPlugin>(settings());
  auto* plugin = app.handle().plugin<UpdaterPlugin>();
  ASSERT_TRUE(plugin->check("0.3.0"));
  ASSERT_TRUE(plugin->download_pending());  // a good package first

  Bytes tampered = package_;
  tampered[1234] ^= 0x01;
  serve_package(tampered);
  auto r = plugin->download_pending();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signature verification failed: the package signature does not match");
  EXPECT_FALSE(plugin->downloaded_size());
  EXPECT_TRUE(all_files().empty());  // nothing written anywhere
}

TEST_F(UpdaterTest, SignatureChecks) {
  Signer other;
  Bytes flipped = package_;
  flipped.back() ^= 0x80;
  std::string good = signer_.sign_b64(package_);
  // The trusted comment is changed after signing.
  std::string tampered_comment = signer_.sign_b64(package_, true, "timestamp:1");
  {
    auto text = updater::base64_decode(tampered_comment);
    std::string s(text->begin(), text->end());
    s.replace(s.find("timestamp:1"), 11, "timestamp:2");
    tampered_comment = b64(s);
  }
  struct Case {
    const char* what;
    Bytes data;
    std::string sig;
    std::string key;
    std::string error;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"prehashed", package_, good, signer_.pubkey_b64(), ""},
      {"legacy", package_, signer_.sign_b64(package_, false), signer_.pubkey_b64(), ""},
      {"flipped byte", flipped, good, signer_.pubkey_b64(), "the package signature does not match"},
      {"legacy flipped byte", flipped, signer_.sign_b64(package_, false), signer_.pubkey_b64(),
       "the package signature does not match"},
      {"trusted comment", package_, tampered_comment, signer_.pubkey_b64(),
       "the trusted comment signature does not match"},
      {"other key", package_, other.sign_b64(package_), signer_.pubkey_b64(), "the signature was made with another key"},
      {"garbage signature", package_, "%%%", signer_.pubkey_b64(), "invalid signature: not base64"},
      {"garbage key", package_, good, b64("untrusted comment: x\nAAAA\n"),
       "invalid public key: not an Ed25519 minisign key"},
  };
  for (auto& c : cases) {
    auto r = updater::verify_minisign(c.data, c.sig, c.key);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("verified") : r.error(), c.error) << c.what;
  }
}

TEST_F(UpdaterTest, NoUpdateAnswersNull) {
  auto app = build_with<UpdaterPlugin>(settings());
  auto h = app.handle();
  server_.route(platform_path(), {204, ""});
  EXPECT_EQ(*updater::handle_command(h, "check", Json::object()), Json(nullptr));
  server_.route(platform_path(), {200, manifest("0.3.0", "x").dump()});  // not newer
  EXPECT_EQ(*updater::handle_command(h, "check", Json::object()), Json(nullptr));
  auto dl = updater::handle_command(h, "download", Json::object());
  ASSERT_FALSE(dl);
  EXPECT_EQ(dl.error(), "updater: no update is pending; call check first");
}

TEST_F(UpdaterTest, BadReleasesAndEndpointsFail) {
  server_.route(platform_path(), {200, Json{{"version", "1.0.0"}, {"platforms", Json::object()}}.dump()});
  auto app = build_with<UpdaterPlugin>(settings());
  auto r = app.handle().plugin<UpdaterPlugin>()->check("0.3.0");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("was not found in the response `platforms` object"), std::string::npos) << r.error();

  server_.route(platform_path(), {500, "oops"});
  r = app.handle().plugin<UpdaterPlugin>()->check("0.3.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updater: could not fetch a valid release JSON from the remote: status 500");

  // Plain http leaves this machine only over https.
  UpdaterSettings remote = settings();
  remote.endpoints = {"http://192.0.2.1/updater/{{target}}"};
  UpdaterPlugin p(remote);
  r = p.check("0.3.0");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("refusing http://192.0.2.1/updater/linux"), std::string::npos) << r.error();
}

TEST(UpdaterHelpers, VersionsAndTemplates) {
  const std::vector<std::tuple<const char*, const char*, int>> cases = {
      {"0.4.0", "0.3.0", 1},        {"v0.3.0", "0.3.0", 0},          {"0.3.0", "0.10.0", -1},
      {"1.0.0-beta", "1.0.0", -1},  {"1.0.0-beta.2", "1.0.0-beta.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (auto& [a, b, want] : cases) {
    auto r = updater::compare_versions(a, b);
    ASSERT_TRUE(r) << a;
    EXPECT_EQ(*r, want) << a << " vs " << b;
  }
  EXPECT_FALSE(updater::compare_versions("1.0", "1.0.0"));
  EXPECT_EQ(updater::fill_endpoint("https://h/u/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.3.0"),
            "https://h/u/linux/x86_64/0.3.0");
  // The plugin's settings are the configuration's: one key, one endpoint list.
  const auto& config = fw::korvale_config();
  auto from = UpdaterSettings::from_config(config);
  EXPECT_EQ(from.pubkey, config.updater_pubkey);
  EXPECT_EQ(from.endpoints, config.updater_endpoints);
  auto app = fw::Builder().plugin(std::make_unique<UpdaterPlugin>()).build(fw::Context{config, {}});
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->handle().template plugin<UpdaterPlugin>()->settings().pubkey, config.updater_pubkey);
  EXPECT_EQ(app->handle().template plugin<UpdaterPlugin>()->settings().endpoints, config.updater_endpoints);
  app->handle().runtime().shutdown();
}

}  // namespace
