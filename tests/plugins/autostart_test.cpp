#include "fixture.hpp"
#include "framework/plugins/plugins.hpp"

namespace {

namespace fs = std::filesystem;

using korvale::Json;
using korvale::fw::plugins::AutostartPlugin;
namespace autostart = korvale::fw::plugins::autostart;

class AutostartTest : public plugin_test::TempHome {};

std::string exec_line(const std::string& entry) {
  std::istringstream in(entry);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return {};
}

TEST_F(AutostartTest, EnableIsEnabledDisableManageTheEntry) {
  auto app = build_with<AutostartPlugin>("korvale", fs::path("/opt/korvale/bin/korvale"));
  const fs::path entry = root_ / "config" / "autostart" / "korvale.desktop";
  auto h = app.handle();

  EXPECT_EQ(*autostart::handle_command(h, "is_enabled", Json::object()), Json(false));
  EXPECT_EQ(*autostart::handle_command(h, "enable", Json::object()), Json(nullptr));
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), "\"/opt/korvale/bin/korvale\"");  // no arguments
  EXPECT_EQ(*autostart::handle_command(h, "is_enabled", Json::object()), Json(true));

  EXPECT_EQ(*autostart::handle_command(h, "disable", Json::object()), Json(nullptr));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(*autostart::handle_command(h, "is_enabled", Json::object()), Json(false));
  EXPECT_TRUE(autostart::handle_command(h, "disable", Json::object()));  // already off

  auto unknown = autostart::handle_command(h, "toggle", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command toggle not found");
}

TEST_F(AutostartTest, ExecQuotesThePathPerTheDesktopEntryRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/korvale", R"("/usr/bin/korvale")"},
      {"/opt/My Apps/korvale", R"("/opt/My Apps/korvale")"},
      // $ ` " \ are escaped inside the quotes, % is doubled, and backslashes
      // are escaped once more for the string value.
      {R"(/opt/a$b`c"d\e%f/korvale)", R"("/opt/a\\$b\\`c\\"d\\\\e%%f/korvale")"},
  };
  for (auto& [path, expected] : cases) {
    AutostartPlugin plugin("korvale", fs::path(path));
    auto text = plugin.entry_text(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(exec_line(*text), expected) << path;
  }
  AutostartPlugin plugin;
  EXPECT_FALSE(plugin.entry_text("relative/korvale"));
  EXPECT_FALSE(plugin.entry_text("/opt/bad\nExec=/bin/evil"));
}

TEST_F(AutostartTest, FallsBackToDotConfigAndHonoursHidden) {
  unsetenv("XDG_CONFIG_HOME");
  AutostartPlugin plugin("korvale", fs::path("/usr/bin/korvale"));
  auto path = plugin.entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root_ / ".config" / "autostart" / "korvale.desktop");
  ASSERT_TRUE(plugin.enable());
  EXPECT_TRUE(*plugin.is_enabled());
  write(*path, read(*path) + "Hidden=true\n");
  EXPECT_FALSE(*plugin.is_enabled());
}

}  // namespace
