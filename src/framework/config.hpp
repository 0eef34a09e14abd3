// The built-in application configuration: identity and the windows created at
// start-up. A constant of the program; no configuration file is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvale::fw {

struct WindowDesc {
  std::string label;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool visible = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain id; names the app-data folder
  std::vector<WindowDesc> windows;  // creation order
};

// The configuration Korvale ships with.
const Config& korvale_config();

}  // namespace korvale::fw
