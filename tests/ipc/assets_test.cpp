// The embedded front end and the asset scheme.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "framework/asset_protocol.hpp"
#include "framework/assets.hpp"
#include "framework/config.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace ap = fw::asset_protocol;

namespace {
// The whole body, read from the stream for file responses.
std::string body(const fw::HttpResponse& r) {
  auto b = r.read_body();
  EXPECT_TRUE(b.has_value()) << b.error();
  return b ? std::string(b->begin(), b->end()) : std::string();
}

const char* kCsp =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: http://asset.localhost data: blob: https:; font-src 'self' data:; "
    "media-src 'self' asset: http://asset.localhost blob: data:; worker-src 'self' blob:; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.korvale.app; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";
}  // namespace

TEST(EmbeddedAssets, IndexIsServedDecompressedWithTheExactCsp) {
  auto list = fw::assets::list();
  ASSERT_FALSE(list.empty());
  EXPECT_NE(std::find(list.begin(), list.end(), "index.html"), list.end());
  for (const char* path : {"/", "/index.html", "index.html?x=1#top"}) {
    SCOPED_TRACE(path);
    auto r = fw::assets::serve(path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html");
    EXPECT_EQ(r.header("Content-Security-Policy"), kCsp);
    EXPECT_NE(body(r).find("<html"), std::string::npos);
  }
  EXPECT_EQ(fw::assets::serve("/missing.js").status, 404);
  EXPECT_EQ(fw::assets::serve("/%zz").status, 400);
}

TEST(AssetProtocol, PercentDecodingAndMimeTypes) {
  EXPECT_EQ(ap::percent_decode("%2Fa%20b%2e").value(), "/a b.");
  EXPECT_FALSE(ap::percent_decode("%2").has_value());
  EXPECT_FALSE(ap::percent_decode("%g0").has_value());
  EXPECT_FALSE(ap::percent_decode("a%00b").has_value());
  EXPECT_EQ(ap::mime_type("/x/shot.WEBP"), "image/webp");
  EXPECT_EQ(ap::mime_type("/x/rec.wav"), "audio/wav");
  EXPECT_EQ(ap::mime_type("/x/clip.mp4"), "video/mp4");
  EXPECT_EQ(ap::mime_type("/x.y/noext"), "application/octet-stream");
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = home.root() / "data" / "app.korvale.desktop";
    docs = home.root() / "Documents";
    auto s = ap::AssetScope::build(fw::korvale_config().asset_scope, data, docs);
    ASSERT_TRUE(s.has_value()) << s.error();
    scope.emplace(std::move(*s));
    write(data / "prompts" / "a.png", "PNGDATA");
    write(docs / "korvale" / "boards" / "b1" / "x" / "y" / "preview.webp", "0123456789abcdefghij");
    write(docs / "korvale" / "exports" / "out.png", "SECRET-CONTENT");
    write(docs / "korvale" / "prompts" / ".hidden" / "k.png", "hidden");
    write(home.root() / "outside.txt", "OUTSIDE-CONTENT");
    fs::create_directories(docs / "korvale" / "draft");
    fs::create_symlink(home.root() / "outside.txt", docs / "korvale" / "draft" / "link.png");
    // A symlinked folder inside the scope that points inside it is fine.
    fs::create_directory_symlink(data / "prompts", docs / "korvale" / "recordings");
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string url(const fs::path& p) {
    std::string out = "/";
    for (char c : p.string()) out += (c == '/') ? std::string("%2F") : std::string(1, c);
    return out;
  }
  fw::HttpResponse get(const std::string& u, std::optional<std::string_view> range = std::nullopt) {
    return ap::serve(*scope, u, range);
  }

  testsupport::TempHome home;
  fs::path data, docs;
  std::optional<ap::AssetScope> scope;
};

TEST_F(AssetScopeTest, InScopeFilesAreServedAndEverythingElseRefused) {
  struct Case {
    std::string url;
    int status;
  };
  std::string root = home.root().string();
  const std::vector<Case> cases = {
      {url(data / "prompts" / "a.png"), 200},
      {(data / "prompts" / "a.png").string(), 200},  // unencoded slashes
      {url(docs / "korvale" / "boards" / "b1" / "x" / "y" / "preview.webp"), 200},
      {url(docs / "korvale" / "recordings" / "a.png"), 200},          // via a symlinked folder, target in scope
      {url(docs / "korvale" / "exports" / "out.png"), 403},           // outside the scope
      {url(home.root() / "outside.txt"), 403},
      {url(docs / "korvale" / "draft" / "link.png"), 403},            // symlink escaping the scope
      {url(docs / "korvale" / "prompts" / ".hidden" / "k.png"), 403},  // hidden component
      {(data / "prompts").string() + "/../prompts/a.png", 403},        // "../"
      {(data / "prompts").string() + "/%2e%2e%2fprompts%2fa.png", 403},
      {(data / "prompts").string() + "/%2E%2E/prompts/a.png", 403},
      {url(data / "prompts" / "missing.png"), 404},
      {url(data / "prompts"), 404},                                     // a folder is no file
      {"relative%2Fpath", 400},
      {"/%2Fa%zz", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = get(c.url);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(body(r).find("SECRET-CONTENT"), std::string::npos);
      EXPECT_EQ(body(r).find("OUTSIDE-CONTENT"), std::string::npos);
    }
  }
  auto ok = get(url(data / "prompts" / "a.png"));
  EXPECT_EQ(body(ok), "PNGDATA");
  EXPECT_EQ(ok.header("Content-Type"), "image/png");
}

TEST_F(AssetScopeTest, ByteRanges) {
  std::string u = url(docs / "korvale" / "boards" / "b1" / "x" / "y" / "preview.webp");
  auto r = get(u, "bytes=0-9");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(body(r), "0123456789");
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-9/20");
  EXPECT_EQ(r.header("Content-Length"), "10");

  struct Case {
    const char* range;
    int status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"bytes=15-", 206, "fghij"},   {"bytes=-3", 206, "hij"},     {"bytes=18-100", 206, "ij"},
      {"bytes=20-", 416, ""},        {"bytes=-0", 416, ""},        {"bytes=5-2", 200, "0123456789abcdefghij"},
      {"items=0-1", 200, "0123456789abcdefghij"},                   {"bytes=0-1,4-5", 200, "0123456789abcdefghij"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto rr = get(u, c.range);
    EXPECT_EQ(rr.status, c.status);
    EXPECT_EQ(body(rr), c.body);
    if (c.status == 416) {
      EXPECT_EQ(rr.header("Content-Range"), "bytes */20");
    }
  }
}

namespace {
size_t rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}
}  // namespace

TEST_F(AssetScopeTest, AGibibyteFileIsStreamedWholeWithFlatMemory) {
  // A sparse 1 GiB recording: served whole (no Range header) in pieces.
  fs::path big = data / "prompts" / "long.wav";
  {
    std::ofstream(big, std::ios::binary) << "RIFF";
  }
  const uint64_t size = 1ull << 30;
  fs::resize_file(big, size);
  size_t before = rss_kb();
  auto r = get(url(big));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(size));
  ASSERT_TRUE(r.stream);
  EXPECT_TRUE(r.body.empty());
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t total = 0;
  size_t peak = before;
  std::string head;
  for (;;) {
    auto n = r.stream->read(chunk);
    ASSERT_TRUE(n.has_value()) << n.error();
    if (*n == 0) break;
    if (total == 0) head.assign(chunk.begin(), chunk.begin() + 4);
    total += *n;
    if ((total & ((64u << 20) - 1)) == 0) peak = std::max(peak, rss_kb());
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(head, "RIFF");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT((peak - before) / 1024, 32u);  // sanitizers' shadow memory makes resident size meaningless
#endif
  // A range of it streams the same way.
  auto part = get(url(big), "bytes=1073741820-");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.read_body().value().size(), 4u);
}

TEST_F(AssetScopeTest, FifosAndDevicesAreRefusedAtOnce) {
  fs::path fifo = data / "prompts" / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO: a blocking open would never return.
  auto served = std::async(std::launch::async, [&] { return get(url(fifo)).status; });
  if (served.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    served.wait();
    ::close(unblock);
    FAIL() << "serving a FIFO blocked";
  }
  EXPECT_EQ(served.get(), 404);
  // Devices, with a scope that reaches them.
  auto dev = ap::AssetScope::build({"/dev/*"}, data, docs);
  ASSERT_TRUE(dev.has_value());
  for (const char* d : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(d);
    auto r = ap::serve(*dev, d, std::nullopt);
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.stream);
  }
}
