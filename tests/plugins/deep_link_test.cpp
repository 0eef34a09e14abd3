#include "fixture.hpp"
#include "framework/plugins/plugins.hpp"

namespace {

namespace fs = std::filesystem;

using korvale::Json;
using korvale::fw::plugins::deliver_urls;
using korvale::fw::plugins::DeepLinkPlugin;
using korvale::fw::plugins::DeepLinkSettings;

class DeepLinkTest : public plugin_test::TempHome {
 protected:
  static DeepLinkSettings quiet() {
    DeepLinkSettings s;
    s.register_at_start = false;
    s.run_desktop_tools = false;
    s.executable = fs::path("/usr/bin/korvale");
    return s;
  }
};

TEST_F(DeepLinkTest, DeliverEmitsTheAcceptedUrls) {
  auto app = build_with<DeepLinkPlugin>(quiet());
  auto h = app.handle();
  std::vector<Json> seen;
  h.listen("deep-link://new-url", [&](const Json& p) { seen.push_back(p); });

  EXPECT_EQ(deliver_urls(h, {"korvale://auth?code=abc"}), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], Json::parse(R"(["korvale://auth?code=abc"])"));
  EXPECT_EQ(*korvale::fw::plugins::deep_link::handle_command(h, "get_current", Json::object()), seen[0]);

  // Other schemes and control characters are dropped; the scheme is case-insensitive.
  EXPECT_EQ(deliver_urls(h, {"https://example.com", "KORVALE-DEV://auth?code=1", "korvale://a\nb", "korvale"}), 1u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], Json::parse(R"(["KORVALE-DEV://auth?code=1"])"));

  EXPECT_EQ(deliver_urls(h, {"file:///etc/passwd"}), 0u);  // nothing accepted: no event
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DeepLinkTest, UrlsFromArgvKeepOnlyOurLinks) {
  const char* argv[] = {"korvale", "--flag", "korvale://auth?code=abc", "korvale-dev://x", "other://y", nullptr};
  EXPECT_EQ(DeepLinkPlugin::urls_from_argv(5, argv),
            (std::vector<std::string>{"korvale://auth?code=abc", "korvale-dev://x"}));
  const char* none[] = {"korvale", nullptr};
  EXPECT_TRUE(DeepLinkPlugin::urls_from_argv(1, none).empty());
}

TEST_F(DeepLinkTest, HandlerEntryRegistersBothSchemes) {
  DeepLinkPlugin plugin(quiet());
  ASSERT_TRUE(plugin.register_handler());
  const fs::path entry = root_ / "data" / "applications" / "korvale-url-handler.desktop";
  const std::string text = read(entry);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/korvale;x-scheme-handler/korvale-dev;\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/usr/bin/korvale\" %u\n"), std::string::npos);
  EXPECT_TRUE(*plugin.is_registered("korvale"));
  EXPECT_TRUE(*plugin.is_registered("korvale-dev"));
  EXPECT_FALSE(*plugin.is_registered("korvale-de"));
  ASSERT_TRUE(plugin.unregister_handler());
  EXPECT_FALSE(*plugin.is_registered("korvale"));
}

}  // namespace
