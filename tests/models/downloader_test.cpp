// The resumable downloader against a loopback model hub.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <limits>
#include <sstream>
#include <stop_token>
#include <thread>

#include <fmt/core.h>

#include "modules/models/downloader/downloader.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "support/app_fixture.hpp"
#include "support/bundle.hpp"
#include "support/model_hub.hpp"
#include "support/irregular_file_kinds.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace dl = downloader;
namespace fs = std::filesystem;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

class Download : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    preset_services<dl::Services>(b, [room = disk_room_](dl::Services& s) {
      s.timing.retry_step = 1ms;
      s.timing.offline_wait = 20ms;
      s.timing.read_timeout = 2000ms;
      if (!room) return;
      s.write = [left = std::make_shared<std::size_t>(*room)](int fd, const void* p, std::size_t n) -> ssize_t {
        if (*left == 0) {
          errno = ENOSPC;
          return -1;
        }
        const ssize_t w = ::write(fd, p, std::min(n, *left));
        if (w > 0) *left -= static_cast<std::size_t>(w);
        return w;
      };
    });
  }
  void SetUp() override {
    AppFixture::SetUp();
    net_state::reset_for_tests();
    fs::create_directories(models());
  }
  void TearDown() override {
    net_state::reset_for_tests();
    AppFixture::TearDown();
  }
  fs::path models() const { return home_.root() / "models"; }
  dl::DownloadRequest req(const std::string& url, const std::string& name = "model.bin") {
    dl::DownloadRequest s;
    s.url = url;
    s.dest = models() / name;
    s.partial = models() / (name + ".partial");
    return s;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs one download in an app; answers its reply (as finalize words it).
  Result<void> fetch(const dl::DownloadRequest& s, std::stop_token cancel = {}) {
    Result<void> out;
    run_on_worker([&](const fw::AppHandle& app) {
      out = dl::finalize(app, "whisper", "m", dl::download_file(app, s, "whisper", "m", cancel));
    });
    return out;
  }
  // Apps built from now on let the partial file take `room` more bytes and
  // then fail every write with "No space left on device", as a disk that
  // fills up does; none: the real writes again.
  void disk_fills_after(std::optional<std::size_t> room) { disk_room_ = room; }
  std::vector<Json> payloads(std::string_view name) {
    std::vector<Json> out;
    for (auto& e : named(name)) out.push_back(e.payload);
    return out;
  }
  ModelHub hub;
  std::optional<std::size_t> disk_room_;
};

}  // namespace

TEST_F(Download, ResumesAfterADropWithARangeRequest) {
  const std::string bytes = pattern(300000);
  hub.put("/m.bin", bytes);
  hub.next("/m.bin", [](HttpResponse& r) { r.cut_after = 100000; });
  auto s = req(hub.url("/m.bin"));
  s.expected_bytes = bytes.size();
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(slurp(s.dest), bytes);
  EXPECT_FALSE(fs::exists(s.partial));
  auto requests = hub.requests("/m.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_EQ(requests[1].header("range"), "bytes=100000-");
  EXPECT_EQ(payloads("whisper://download/retrying"), (std::vector<Json>{{{"model", "m"}, {"attempt", 1}, {"max", 4}}}));
  auto progress = payloads("whisper://download/progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (Json{{"model", "m"}, {"received", 0}, {"total", 300000}}));
  EXPECT_EQ(progress.back(), (Json{{"model", "m"}, {"received", 300000}, {"total", 300000}}));
  EXPECT_EQ(payloads("whisper://download/done"), (std::vector<Json>{"m"}));
  EXPECT_EQ(payloads("whisper://changed"), (std::vector<Json>{"m"}));
}

TEST_F(Download, RestartsWhenTheRangeIsIgnored) {
  const std::string bytes = pattern(50000);
  hub.put("/m.bin", bytes);
  auto s = req(hub.url("/m.bin"));
  std::ofstream(s.partial) << "stale bytes that are not the model";
  hub.next("/m.bin", [&](HttpResponse& r) {
    r.status = 200;
    r.headers.clear();
    r.body = bytes;
  });
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(slurp(s.dest), bytes);
  EXPECT_EQ(payloads("whisper://download/progress").front()["received"], 0);
}

TEST_F(Download, DeadAttemptsRetryFourTimesThenGoOfflineUntilCanceled) {
  std::stop_source cancel;
  auto s = req("http://127.0.0.1:1/m.bin");
  Result<void> reply;
  run_on_worker([&](const fw::AppHandle& app) {
    std::thread canceler([&] {
      eventually([&] { return !named("whisper://download/offline").empty(); });
      std::this_thread::sleep_for(100ms);  // a few more attempts, no more events
      cancel.request_stop();
    });
    reply = dl::finalize(app, "whisper", "m", dl::download_file(app, s, "whisper", "m", cancel.get_token()));
    canceler.join();
  });
  EXPECT_EQ(reply, Result<void>(fail("dlerr:canceled:canceled")));
  auto retrying = payloads("whisper://download/retrying");
  ASSERT_EQ(retrying.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(retrying[i]["attempt"], i + 1);
  EXPECT_EQ(named("whisper://download/offline").size(), 1u);
  // The hub is not the backend: its outage leaves the online flag alone.
  EXPECT_TRUE(net_state::IS_ONLINE.load());
  EXPECT_TRUE(named("net://changed").empty());
  EXPECT_EQ(payloads("whisper://download/canceled"), (std::vector<Json>{"m"}));
}

TEST_F(Download, CancelDuringAWaitIsQuickAndKeepsThePartial) {
  hub.put("/m.bin", pattern(100000));
  hub.next("/m.bin", [](HttpResponse& r) { r.cut_after = 1000; });
  hub.always("/m.bin", [](HttpResponse& r) { r.drop = true; });
  std::stop_source cancel;
  auto s = req(hub.url("/m.bin"));
  std::chrono::milliseconds took{0};
  Result<void> reply;
  run_on_worker([&](const fw::AppHandle& app) {
    dl::edit_services(app, [](dl::Services& svc) { svc.timing.retry_step = 5000ms; });
    std::thread canceler([&] {
      eventually([&] { return !named("whisper://download/retrying").empty(); });
      auto start = std::chrono::steady_clock::now();
      cancel.request_stop();
      eventually([&] { return !named("whisper://download/canceled").empty(); });
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
    reply = dl::finalize(app, "whisper", "m", dl::download_file(app, s, "whisper", "m", cancel.get_token()));
    canceler.join();
  });
  EXPECT_EQ(reply, Result<void>(fail("dlerr:canceled:canceled")));
  // Well inside the 5 s retry wait it interrupts, also on a slow machine.
  EXPECT_LT(took.count(), 2500);
  EXPECT_EQ(fs::file_size(s.partial), 1000u);
}

TEST_F(Download, InsecureAddresses) {
  // Never contacted: refused before anything is sent.
  EXPECT_EQ(fetch(req("http://example.com/m.bin")), Result<void>(fail("dlerr:http:insecure url: http://example.com/m.bin")));
  EXPECT_EQ(fetch(req("ftp://127.0.0.1/m.bin")), Result<void>(fail("dlerr:http:insecure url: ftp://127.0.0.1/m.bin")));
  // A loopback hub may send us to another loopback hub, but not to plain http elsewhere.
  ModelHub other;
  other.put("/real.bin", "real");
  hub.put("/m.bin", "x");
  hub.next("/m.bin", [&](HttpResponse& r) {
    r.status = 302;
    r.headers = {{"Location", other.url("/real.bin")}};
    r.body.clear();
  });
  auto s = req(hub.url("/m.bin"));
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(slurp(s.dest), "real");
  hub.next("/m.bin", [&](HttpResponse& r) {
    r.status = 302;
    r.headers = {{"Location", "http://example.com/evil.bin"}};
  });
  EXPECT_EQ(fetch(req(hub.url("/m.bin"), "two.bin")),
            Result<void>(fail("dlerr:http:insecure url: http://example.com/evil.bin")));
}

TEST_F(Download, BadAnswersLoseNothingElse) {
  const std::string bytes = pattern(4000);
  hub.put("/m.bin", bytes);
  // A partial that already holds the whole file: the 416 names its exact size.
  auto whole = req(hub.url("/m.bin"), "whole.bin");
  std::ofstream(whole.partial, std::ios::binary) << bytes;
  ASSERT_TRUE(fetch(whole));
  EXPECT_EQ(slurp(whole.dest), bytes);
  // A 416 for a partial of another size is an error, and the partial goes.
  auto stale = req(hub.url("/m.bin"), "stale.bin");
  std::ofstream(stale.partial, std::ios::binary) << pattern(4100);
  EXPECT_EQ(fetch(stale), Result<void>(fail("dlerr:http:http 416 Range Not Satisfiable")));
  EXPECT_FALSE(fs::exists(stale.partial));
  auto partly = req(hub.url("/m.bin"), "partly.bin");
  std::ofstream(partly.partial, std::ios::binary) << bytes.substr(0, 10);
  hub.next("/m.bin", [](HttpResponse& r) {
    r.status = 416;
    r.headers = {{"Content-Range", "bytes */10"}};
    r.body.clear();
  });
  ASSERT_TRUE(fetch(partly));  // the server says 10 bytes is everything
  // An HTML page.
  hub.next("/m.bin", [](HttpResponse& r) { r.headers = {{"Content-Type", "text/html; charset=utf-8"}}; });
  auto html = req(hub.url("/m.bin"), "html.bin");
  EXPECT_EQ(fetch(html), Result<void>(fail("dlerr:incomplete:server returned an HTML page, not the model file")));
  EXPECT_FALSE(fs::exists(html.partial));
  hub.next("/m.bin", [](HttpResponse& r) { r.headers = {{"Content-Type", "text/html"}}; });
  EXPECT_EQ(fetch(html), Result<void>(fail("dlerr:incomplete:server returned an HTML page, not the model file")));
  // Missing on the server.
  EXPECT_EQ(fetch(req(hub.url("/none.bin"), "none.bin")), Result<void>(fail("dlerr:http:http 404 Not Found")));
  // Not enough room.
  auto big = req(hub.url("/m.bin"), "big.bin");
  big.expected_bytes = std::uint64_t{1} << 60;
  auto reply = fetch(big);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("dlerr:disk:need 1268213655067531673 bytes, ")) << reply.error();
  // A full disk while writing: the partial file takes 1000 bytes, then no more.
  auto full = req(hub.url("/m.bin"), "full.bin");
  disk_fills_after(1000);
  EXPECT_EQ(fetch(full), Result<void>(fail("dlerr:disk:write: No space left on device")));
  disk_fills_after(std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(full.partial)));
  EXPECT_FALSE(fs::exists(full.dest));
}

TEST_F(Download, ARedirectLoopEndsAtOnceAsAnHttpFailure) {
  hub.put("/loop.bin", "never served");
  hub.always("/loop.bin", [&](HttpResponse& r) {
    r.status = 302;
    r.headers = {{"Location", hub.url("/loop.bin")}};
    r.body.clear();
  });
  auto s = req(hub.url("/loop.bin"), "loop.bin");
  std::ofstream(s.partial, std::ios::binary) << "an earlier part";
  EXPECT_EQ(fetch(s), Result<void>(fail("dlerr:http:http 302 Found")));
  // One attempt: the first request and ten redirects followed, no retry.
  EXPECT_EQ(hub.requests("/loop.bin").size(), 11u);
  EXPECT_TRUE(named("whisper://download/retrying").empty());
  EXPECT_TRUE(named("whisper://download/offline").empty());
  EXPECT_FALSE(fs::exists(s.partial));
  EXPECT_FALSE(fs::exists(s.dest));
  EXPECT_TRUE(net_state::IS_ONLINE.load());
}

TEST_F(Download, TheFreeSpaceNeedSaturatesInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t expected, need;
  } cases[] = {
      {0, 0},
      {1000, 1100},
      {1099, 1208},
      {std::uint64_t{1} << 60, 1268213655067531673ull},
      {16769767339735956014ull, kMax},  // the largest that still fits
      {16769767339735956015ull, kMax},  // a tenth more is exactly 2^64
      {kMax - 1, kMax},
      {kMax, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::free_space_need(c.expected), c.need) << c.expected;
  // Sizes no disk holds are refused before anything is sent.
  hub.put("/m.bin", "tiny");
  for (std::uint64_t expected : {std::uint64_t{16769767339735956015ull}, kMax}) {
    auto s = req(hub.url("/m.bin"), fmt::format("big-{}.bin", expected));
    s.expected_bytes = expected;
    auto reply = fetch(s);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("dlerr:disk:need 18446744073709551615 bytes, ")) << reply.error();
    EXPECT_FALSE(fs::exists(s.partial));
  }
  EXPECT_TRUE(hub.requests("/m.bin").empty());
}

TEST_F(Download, AHubThatAnswersAsksForABackendProbeButNeverSetsTheFlag) {
  hub.put("/m.bin", pattern(1000));
  run_on_worker([&](const fw::AppHandle& app) {
    net_state::set_probe_after(app, std::chrono::hours(1));
    net_state::set_online(false);  // the backend could not be reached
    ASSERT_FALSE(net_state::may_send(app));
    std::stop_source cancel;
    auto s = req(hub.url("/m.bin"));
    ASSERT_TRUE(dl::download_file(app, s, "whisper", "m", cancel.get_token()));
    EXPECT_FALSE(net_state::IS_ONLINE.load());
    // The next cloud call goes out as a probe at once; one, not every call.
    auto permit = net_state::may_send(app);
    ASSERT_TRUE(permit);
    EXPECT_TRUE(permit->is_probe());
    EXPECT_FALSE(net_state::may_send(app));
  });
}

// Whether this process still holds a descriptor open on `target`.
bool held_open(const fs::path& target) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec) == target) return true;
  }
  return false;
}

// While it lives, the kernel refuses writes past `bytes` of any regular file
// of this process with EFBIG (the signal that would end the process ignored):
// a disk that fills up under a download, on an ordinary file.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    rlimit lower = old_;
    lower.rlim_cur = std::min(bytes, old_.rlim_max);
    set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool set_ = false;
};

TEST_F(Download, StatusTextsAndThePartialFileClosedOnEveryWayOut) {
  const std::string bytes = pattern(4000);
  hub.put("/m.bin", bytes);
  struct Case {
    int status;
    std::string reply;
  } statuses[] = {
      {402, "dlerr:http:http 402 Payment Required"},
      {451, "dlerr:http:http 451 Unavailable For Legal Reasons"},
      {599, "dlerr:http:http 599"},  // no standard phrase
  };
  for (const auto& c : statuses) {
    hub.next("/m.bin", [&](HttpResponse& r) { r.status = c.status; });
    auto s = req(hub.url("/m.bin"), fmt::format("s{}.bin", c.status));
    EXPECT_EQ(fetch(s), Result<void>(fail(c.reply))) << c.status;
    EXPECT_FALSE(fs::exists(s.partial)) << c.status;
  }
  // A write that fails after the partial file was opened: the kernel
  // refuses to grow the (regular) partial file past 1000 bytes.
  auto full = req(hub.url("/m.bin"), "full.bin");
  {
    FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(fetch(full), Result<void>(fail("dlerr:io:write: File too large")));
  }
  EXPECT_FALSE(held_open(full.partial));
  EXPECT_FALSE(fs::exists(full.partial));
  // A finished file is closed before it is renamed into place.
  auto done = req(hub.url("/m.bin"), "done.bin");
  ASSERT_TRUE(fetch(done));
  EXPECT_EQ(slurp(done.dest), bytes);
  EXPECT_FALSE(held_open(done.dest));
  EXPECT_FALSE(held_open(done.partial));
}

// Whatever stands at the partial file's name when a download starts (a FIFO,
// a link to one or to a device, a folder) is replaced at once: the download
// goes through and nothing a link points at is written. A partial file that
// is no longer a regular file when its resumption is answered is refused at
// once, and the next download starts afresh.
TEST_F(Download, APartialFileThatIsNoRegularFileNeverBlocksTheDownload) {
  const std::string bytes = pattern(3000);
  hub.put("/m.bin", bytes);
  for (const auto kind : irregular_kinds()) {
    SCOPED_TRACE(irregular_name(kind));
    auto s = req(hub.url("/m.bin"), "irregular.bin");
    ASSERT_TRUE(put_irregular(s.partial, kind));
    auto r = answer_within<Result<void>>([this, s] { return fetch(s); });
    ASSERT_TRUE(r) << "no answer";
    EXPECT_TRUE(*r) << r->error();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(s.dest)));
    EXPECT_EQ(slurp(s.dest), bytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.partial)));
    if (kind == IrregularKind::link_to_fifo) {
      EXPECT_TRUE(fs::is_fifo(s.partial.string() + ".fifo-target"));
    }
    remove_irregular(s.partial);
    fs::remove(s.dest);
  }
  // A link to a regular file with content is not resumed through: the
  // download starts afresh and the file the link points at is left as it was.
  {
    auto s = req(hub.url("/m.bin"), "linked.bin");
    const fs::path target = s.partial.string() + ".target";
    std::ofstream(target, std::ios::binary) << "kept";
    fs::create_symlink(target, s.partial);
    ASSERT_TRUE(fetch(s));
    EXPECT_FALSE(hub.requests("/m.bin").back().header("range"));
    EXPECT_EQ(slurp(s.dest), bytes);
    EXPECT_EQ(slurp(target), "kept");
    fs::remove(target);
    fs::remove(s.dest);
  }
  // A FIFO put in the resumed file's place while the request is on its way.
  auto s = req(hub.url("/m.bin"), "swapped.bin");
  std::ofstream(s.partial, std::ios::binary) << bytes.substr(0, 1000);
  hub.next("/m.bin", [&](HttpResponse&) {
    fs::remove(s.partial);
    ASSERT_TRUE(put_irregular(s.partial, IrregularKind::fifo));
  });
  auto r = answer_within<Result<void>>([this, s] { return fetch(s); });
  ASSERT_TRUE(r) << "no answer";
  EXPECT_EQ(*r, Result<void>(fail("dlerr:io:open tmp: not a regular file")));
  EXPECT_EQ(hub.requests("/m.bin").back().header("range"), "bytes=1000-");
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.partial)));
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(slurp(s.dest), bytes);
}

namespace {

class Bundles : public Download {
 protected:
  Result<void> fetch_bundle(const std::string& path, const fs::path& dest,
                            std::optional<std::uint64_t> approx_bytes = std::nullopt) {
    Result<void> out;
    run_on_worker([&](const fw::AppHandle& app) {
      std::stop_source cancel;
      out = dl::download_bundle(app, "whisper", "pk", hub.url(path), approx_bytes, models(), "pk", dest, cancel.get_token());
    });
    return out;
  }
  bool nothing_left() {
    return !fs::exists(models() / "pk.tar.bz2") && !fs::exists(models() / "pk.tar.bz2.partial") &&
           !fs::exists(models() / ".staging-pk");
  }
};

}  // namespace

TEST_F(Bundles, InstallsWithOrWithoutATopFolder) {
  using T = BundleEntry::Type;
  hub.put("/top.tar.bz2", make_tar_bz2({{"pk", "", T::Dir}, {"pk/model.onnx", "weights"}, {"pk/tokens.txt", "a b"}}));
  auto dest = models() / "pk";
  ASSERT_TRUE(fetch_bundle("/top.tar.bz2", dest));
  EXPECT_EQ(slurp(dest / "model.onnx"), "weights");
  EXPECT_TRUE(nothing_left());
  EXPECT_EQ(payloads("whisper://download/extracting"), (std::vector<Json>{"pk"}));

  hub.put("/flat.tar.bz2", make_tar_bz2({{"model.onnx", "flat"}}));
  ASSERT_TRUE(fetch_bundle("/flat.tar.bz2", dest));
  EXPECT_EQ(slurp(dest / "model.onnx"), "flat");
  EXPECT_FALSE(fs::exists(dest / "tokens.txt"));  // replaced whole
  EXPECT_TRUE(nothing_left());
}

TEST_F(Bundles, ACorruptBundleKeepsThePreviousModel) {
  auto dest = models() / "pk";
  fs::create_directories(dest);
  std::ofstream(dest / "model.onnx") << "old";
  std::string broken = make_tar_bz2({{"pk/model.onnx", pattern(20000)}});
  broken.resize(broken.size() / 2);
  hub.put("/broken.tar.bz2", broken);
  auto reply = fetch_bundle("/broken.tar.bz2", dest);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("dlerr:io:extract: ")) << reply.error();
  EXPECT_EQ(slurp(dest / "model.onnx"), "old");
  EXPECT_TRUE(nothing_left());
}

TEST_F(Bundles, EntriesThatLeaveTheStagingFolderAreNotWritten) {
  using T = BundleEntry::Type;
  const fs::path outside = home_.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "safe";
  hub.put("/evil.tar.bz2",
          make_tar_bz2({{"pk/ok.txt", "fine"},
                        {"../evil", "x"},
                        {"pk/../../../evil2", "x"},
                        {(outside / "abs").string(), "x"},
                        {"pk/out", outside.string(), T::Symlink},
                        {"pk/up", "../../outside", T::Symlink},
                        {"pk/out/through", "x"},
                        {"pk/hard", (outside / "victim").string(), T::Hardlink},
                        {"pk/hard2", "../../outside/victim", T::Hardlink},
                        {"pk/inner", "ok.txt", T::Symlink}}));
  auto dest = models() / "pk";
  ASSERT_TRUE(fetch_bundle("/evil.tar.bz2", dest));
  EXPECT_EQ(slurp(dest / "ok.txt"), "fine");
  EXPECT_TRUE(fs::is_symlink(dest / "inner"));
  EXPECT_FALSE(fs::is_symlink(dest / "out"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "up")));
  EXPECT_FALSE(fs::exists(dest / "hard"));
  EXPECT_FALSE(fs::exists(dest / "hard2"));
  EXPECT_FALSE(fs::exists(models() / "evil"));
  EXPECT_FALSE(fs::exists(home_.root() / "evil"));
  EXPECT_FALSE(fs::exists(home_.root() / "evil2"));
  EXPECT_FALSE(fs::exists(outside / "abs"));
  EXPECT_FALSE(fs::exists(outside / "through"));
  EXPECT_EQ(slurp(outside / "victim"), "safe");
  EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
  EXPECT_TRUE(nothing_left());
}

// Links that each stay inside on their own but lead out once followed one
// through another: the whole bundle is refused, the previous model stays and
// nothing of the new one is left.
TEST_F(Bundles, LinksThatChainOutRefuseTheBundle) {
  using T = BundleEntry::Type;
  // pk/d0/…/d9/u leads back to the top of the bundle; below it, ".." then
  // climbs above the bundle although the text says it stays inside.
  std::vector<BundleEntry> deep = {{"pk/ok.txt", "fine"}};
  std::string dirs = "pk", ups;
  for (int i = 0; i < 10; ++i) {
    dirs += "/d" + std::to_string(i);
    deep.push_back({dirs, "", T::Dir});
    ups += i ? "/.." : "..";
  }
  deep.push_back({dirs + "/u", ups, T::Symlink});
  const std::string via_u = dirs.substr(3) + "/u";  // relative to pk
  const std::string to_outside = via_u + "/../../../outside/victim";
  struct Case {
    const char* what;
    std::vector<BundleEntry> extra;
  } cases[] = {
      {"one step above the top", {{"pk/esc", via_u + "/..", T::Symlink}}},
      {"to a file far outside", {{"pk/passwd", to_outside, T::Symlink}}},
      {"through a second link", {{"pk/a", via_u, T::Symlink}, {"pk/b", "a/../..", T::Symlink}}},
      {"a link that loops", {{"pk/l1", "l2", T::Symlink}, {"pk/l2", "l1", T::Symlink}}},
  };
  const fs::path outside = home_.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "safe";
  auto dest = models() / "pk";
  fs::create_directories(dest);
  std::ofstream(dest / "model.onnx") << "old";
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = deep;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    hub.put("/chain.tar.bz2", make_tar_bz2(entries));
    auto reply = fetch_bundle("/chain.tar.bz2", dest, 4096);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("dlerr:io:extract: a link leads out of the bundle: ")) << reply.error();
    EXPECT_EQ(slurp(dest / "model.onnx"), "old");
    EXPECT_FALSE(fs::exists(dest / "ok.txt"));
    EXPECT_TRUE(nothing_left());
  }
  EXPECT_EQ(slurp(outside / "victim"), "safe");

  // Chains that stay inside install as they are; a hard link that would
  // move a link elsewhere (and so change where it leads) is not made.
  auto entries = deep;
  entries.push_back({"pk/a", via_u + "/ok.txt", T::Symlink});
  entries.push_back({"pk/b", "a", T::Symlink});
  entries.push_back({"pk/x/l", "..", T::Symlink});
  entries.push_back({"pk/h", "pk/x/l", T::Hardlink});
  hub.put("/fine.tar.bz2", make_tar_bz2(entries));
  ASSERT_TRUE(fetch_bundle("/fine.tar.bz2", dest, 4096));
  EXPECT_EQ(slurp(dest / "b"), "fine");
  EXPECT_TRUE(fs::is_symlink(dest / "x" / "l"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "h")));
  EXPECT_TRUE(nothing_left());
}

namespace {

// Bytes of regular files below `root` (links not followed).
std::uint64_t bytes_below(const fs::path& root) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) {
      const auto size = it->file_size(ec);
      if (!ec) n += size;  // a file removed meanwhile counts nothing
    }
  return n;
}

}  // namespace

// A small archive that unpacks to far more than its catalogue size is
// refused before it overruns the limit, and leaves nothing.
TEST_F(Bundles, ABundleThatUnpacksTooLargeIsStoppedAtTheLimit) {
  const std::uint64_t approx = 1000;
  const std::uint64_t limit = dl::kExtractFactor * approx + dl::kExtractAllowance;
  const std::string expected = fmt::format("dlerr:io:extract: the bundle unpacks to more than {} bytes", limit);
  auto dest = models() / "pk";
  fs::create_directories(dest);
  std::ofstream(dest / "model.onnx") << "old";

  // One file that alone is past the limit, and many that add up to it.
  std::vector<BundleEntry> many;
  for (int i = 0; i < 18; ++i) many.push_back({"pk/part" + std::to_string(i), std::string(1 << 20, '\0')});
  const std::vector<std::vector<BundleEntry>> bombs = {{{"pk/model.onnx", std::string(20 << 20, '\0')}}, many};
  for (const auto& bomb : bombs) {
    hub.put("/bomb.tar.bz2", make_tar_bz2(bomb));
    // The most the bundle ever holds on disk, sampled while it unpacks.
    std::atomic<std::uint64_t> peak{0};
    std::jthread watch([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::uint64_t now = bytes_below(models() / ".staging-pk");
        if (now > peak.load()) peak.store(now);
      }
    });
    auto reply = fetch_bundle("/bomb.tar.bz2", dest, approx);
    watch.request_stop();
    watch.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), expected);
    EXPECT_LE(peak.load(), limit);
    EXPECT_EQ(slurp(dest / "model.onnx"), "old");
    EXPECT_TRUE(nothing_left());
  }
  // The same files within the limit install.
  many.resize(8);
  hub.put("/fits.tar.bz2", make_tar_bz2(many));
  ASSERT_TRUE(fetch_bundle("/fits.tar.bz2", dest, approx));
  EXPECT_EQ(fs::file_size(dest / "part7"), 1u << 20);
}
