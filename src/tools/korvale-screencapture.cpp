// korvale-screencapture: the Linux stand-in for the system screenshot tool.
//
//   korvale-screencapture -i -t png PATH      interactive pick
//   korvale-screencapture -D<n> -t png PATH   the whole screen n (1-based)
//
// The screens are KORVALE_SCREEN_LAYOUT (a layout document; one 1920 × 1080
// screen when unset). An interactive pick takes its region from
// KORVALE_CAPTURE_REGION ("x,y,w,h" in global points); without one the user
// backed out: exit 0 and no file, as the system tool does. The picture is
// painted from the layout (platform/screenshot_tool.hpp) and written as PNG.
//
// Exit status: 0 done (or backed out), 1 the capture failed (reason on
// standard error), 2 usage error.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "media/image/image.hpp"
#include "platform/screenshot_tool.hpp"
#include "platform/testing.hpp"
#include "util/atomic_file.hpp"

namespace tool = korvale::platform::screenshot_tool;

namespace {

int usage() {
  std::cerr << "usage: korvale-screencapture -i -t png PATH\n"
               "       korvale-screencapture -D<n> -t png PATH\n";
  return 2;
}

int failed(const std::string& why) {
  std::cerr << "korvale-screencapture: " << why << "\n";
  return 1;
}

// "-D<n>": n from 1 to 64.
std::optional<uint32_t> display_arg(std::string_view a) {
  if (a.size() < 3 || a.size() > 4 || a.substr(0, 2) != "-D") return std::nullopt;
  uint32_t n = 0;
  for (char c : a.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint32_t(c - '0');
  }
  if (n == 0 || n > 64) return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string_view mode = argv[1];
  const std::optional<uint32_t> display = display_arg(mode);
  if (mode != "-i" && !display) return usage();
  if (std::string_view(argv[2]) != "-t" || std::string_view(argv[3]) != "png") return usage();
  const std::string path = argv[4];
  if (path.empty()) return usage();

  std::vector<korvale::platform::Screen> screens = korvale::platform::testing::default_layout().screens;
  if (const char* text = std::getenv(tool::LAYOUT_ENV); text && *text) {
    auto layout = korvale::platform::parse_layout_text(text);
    if (!layout) return failed(layout.error());
    screens = layout->screens;
  }

  korvale::Result<korvale::platform::Image> picture = korvale::fail("nothing captured");
  if (display) {
    picture = tool::render_screen(screens, *display);
  } else {
    const char* region = std::getenv(tool::REGION_ENV);
    if (!region || !*region) return 0;  // the user backed out
    auto rect = tool::parse_region(region);
    if (!rect) return failed(rect.error());
    picture = tool::render_region(screens, *rect);
  }
  if (!picture) return failed(picture.error());
  auto png = korvale::image::encode_png(*picture);
  if (!png) return failed("encode png: " + png.error());
  if (auto ok = korvale::util::atomic_write(path, *png, std::nullopt, 0644); !ok) return failed(ok.error());
  return 0;
}
