#include "framework/config.hpp"

namespace korvale::fw {

namespace {
Config make_config() {
  Config c;
  c.product_name = "Korvale";
  c.version = "0.3.0";
  c.identifier = "app.korvale.desktop";
  auto win = [](std::string label, std::string title, double w, double h, bool visible) {
    WindowDesc d;
    d.label = std::move(label);
    d.title = std::move(title);
    d.width = w;
    d.height = h;
    d.visible = visible;
    return d;
  };
  c.windows = {
      win("main", "Korvale", 760, 600, true),
      win("recording-indicator", "Korvale \u2014 recording", 220, 32, false),
      win("dictation-overlay", "Korvale \u2014 dictation", 460, 140, false),
      win("region-picker", "Korvale \u2014 select region", 800, 600, false),
      win("drawing-overlay", "Korvale \u2014 drawing overlay", 800, 600, false),
      win("recording-toolbar", "Korvale \u2014 recording toolbar", 500, 68, false),
      win("screenshots-panel", "Korvale \u2014 screenshots", 400, 240, false),
      win("tray-popover", "Korvale \u2014 Menu", 264, 360, false),
      win("remote-consent", "Korvale \u2014 allow remote control?", 380, 300, false),
  };
  c.windows[0].min_width = 760;
  c.windows[0].min_height = 600;
  c.windows[6].min_width = 240;
  c.windows[6].min_height = 200;
  return c;
}
}  // namespace

const Config& korvale_config() {
  static const Config config = make_config();
  return config;
}

}  // namespace korvale::fw
