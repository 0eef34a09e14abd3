#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "framework/config.hpp"
#include "util/base64.hpp"

namespace korvale::test {
namespace {

std::string base64_decode(const std::string& in) {
  auto bytes = util::base64_decode(in);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

TEST(Config, SecurityPolicyAndPluginSettings) {
  const auto& c = fw::korvale_config();
  EXPECT_EQ(c.identifier, "app.korvale.desktop");
  EXPECT_EQ(c.version, "0.3.0");
  EXPECT_EQ(c.version, KORVALE_VERSION) << "the build and the configuration name one version";
  EXPECT_EQ(c.csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: http://asset.localhost data: blob: https:; font-src 'self' data:; "
            "media-src 'self' asset: http://asset.localhost blob: data:; worker-src 'self' blob:; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.korvale.app; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
  ASSERT_EQ(c.asset_scope.size(), 12u);
  EXPECT_EQ(c.asset_scope.front(), "$APPDATA/prompts/*");
  EXPECT_EQ(c.asset_scope.back(), "$DOCUMENT/korvale/recordings/**");
  EXPECT_EQ(c.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["korvale"]},"mobile":[]},"updater":{"endpoints":)"
            R"(["https://api.korvale.app/updater/{{target}}/{{arch}}/{{current_version}}"],"pubkey":")" +
                c.updater_pubkey + R"("}})");
  // The public key: 152 base64 characters of a two-line minisign key text.
  ASSERT_EQ(c.updater_pubkey.size(), 152u);
  auto text = base64_decode(c.updater_pubkey);
  EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // Info property list order and the URL types.
  ASSERT_EQ(c.info_plist.size(), 4u);
  EXPECT_EQ(c.info_plist[2].first, "LSUIElement");
  EXPECT_EQ(c.info_plist[3].second.dump(),
            R"([{"CFBundleURLName":"app.korvale.desktop.auth","CFBundleURLSchemes":["korvale","korvale-dev"]}])");
  // The default window icon: 32×32 RGBA, 4096 bytes.
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_TRUE(c.default_window_icon->valid());
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
}

TEST(Config, WindowFlags) {
  const auto& w = fw::korvale_config().windows;
  ASSERT_EQ(w.size(), 9u);
  for (const auto& d : w) {
    SCOPED_TRACE(d.label);
    EXPECT_TRUE(d.create && d.closable && d.focusable && d.drag_drop_enabled);
    EXPECT_EQ(d.url, "index.html");
    EXPECT_FALSE(d.max_width || d.max_height || d.x || d.y);
    EXPECT_EQ(d.center, d.label == "remote-consent");
    EXPECT_EQ(d.title_bar_style == fw::TitleBarStyle::Overlay, d.label == "main" || d.label == "screenshots-panel");
    EXPECT_EQ(d.always_on_top, d.label != "main");
  }
  EXPECT_EQ(w[0].min_width, 760);
  EXPECT_EQ(w[6].min_height, 200);
}

TEST(Config, BackendOriginIsASetting) {
  struct Case {
    const char* url;
    const char* origin;  // nullptr: refused
  } cases[] = {
      {"https://api.example.com/v1/trpc", "https://api.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://h.example?x=1", "https://h.example"},
      {"ftp://x", nullptr},
      {"https://", nullptr},
      {"https://a b", nullptr},
  };
  for (const auto& c : cases) {
    auto o = fw::origin_of(c.url);
    if (c.origin)
      EXPECT_EQ(o.value_or("?"), c.origin) << c.url;
    else
      EXPECT_FALSE(o) << c.url;
  }
  ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:9/api", 1);
  auto s = fw::ConfigSettings::from_env();
  ::setenv("KORVALE_BACKEND_URL", "javascript:alert(1)", 1);
  EXPECT_EQ(fw::ConfigSettings::from_env().backend_origin, fw::DEFAULT_BACKEND_ORIGIN);
  ::unsetenv("KORVALE_BACKEND_URL");
  auto c = fw::build_korvale_config(s);
  EXPECT_EQ(c.updater_endpoints[0], "http://127.0.0.1:9/updater/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_NE(c.csp.find("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:9;"), std::string::npos);
}

// Whether this process has libcurl mapped.
bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libcurl.so") != std::string::npos) return true;
  return false;
}

TEST(Config, APlainBackendAddressIsReadWithoutLoadingLibcurl) {
  // In a fresh process of its own: another test here may have loaded it.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:9/api", 1);
        const bool read = fw::ConfigSettings::from_env().backend_origin == "http://127.0.0.1:9";
        ::_exit(!read ? 2 : curl_mapped() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // Anything else is still libcurl's to judge.
  EXPECT_EXIT(
      {
        ::setenv("KORVALE_BACKEND_URL", "http://u@127.0.0.1:9/api", 1);
        const bool refused = fw::ConfigSettings::from_env().backend_origin == fw::DEFAULT_BACKEND_ORIGIN;
        ::_exit(!refused ? 2 : curl_mapped() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace korvale::test
