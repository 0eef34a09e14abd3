// The built-in application configuration: identity, the nine windows created
// at start-up, the page security policy, plugin settings, bundle and package
// information, and the default window icon. A constant of the program; no
// configuration file is read.
//
// Two values are settings with built-in defaults rather than literals: the
// account backend's https origin (used in the content security policy and the
// updater endpoint) and the updater's public key. `ConfigSettings` carries
// them; `korvale_config()` uses `ConfigSettings::from_env()` (the defaults,
// or the backend given by KORVALE_BACKEND_URL), `build_korvale_config` any
// other values (tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/result.hpp"
#include "platform/image.hpp"

namespace korvale::fw {

using Image = platform::Image;

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window description. Sizes are logical points; the size is the content
// (inner) size.
struct WindowDesc {
  std::string label;
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
};

struct BundleInfo {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::string minimum_system_version;
  std::vector<std::string> frameworks_search_paths;  // rpath entries
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string authors;
};

// The executable's information property list, in order; values are JSON.
using InfoPlist = std::vector<std::pair<std::string, Json>>;

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;           // reverse-domain id; names the app-data folder
  std::vector<WindowDesc> windows;  // creation order

  std::string backend_origin;   // https origin of the account backend
  std::string csp;              // content security policy, one text for every page
  std::vector<std::string> asset_scope;  // allow-list globs with $APPDATA / $DOCUMENT
  std::vector<std::string> deep_link_schemes;   // the deep-link plugin's own list
  std::vector<std::string> updater_endpoints;   // with {{target}} {{arch}} {{current_version}}
  std::string updater_pubkey;                   // minisign public key, base64, one line
  Json plugins;                 // {"deep-link": …, "updater": …}

  bool macos_private_api = true;
  bool with_global_script = false;
  std::string dev_url;
  std::string frontend_dist;

  BundleInfo bundle;
  PackageInfo package;
  InfoPlist info_plist;

  std::optional<Image> default_window_icon;  // 32×32 RGBA
};

// Default values of the two settings.
inline constexpr std::string_view DEFAULT_BACKEND_ORIGIN = "https://api.korvale.app";
inline constexpr std::string_view DEFAULT_UPDATER_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODlCN0FGM0Q2QkE3N0M3MwpSV1J6ZktkclBhKzNp"
    "Wk5Kc1VXM0hVMkhKeHlTV3h6WWEySkZCTVQ4bWdOUllVT3B4bzl0MmZvbwo=";
inline constexpr std::string_view APP_IDENTIFIER = "app.korvale.desktop";
// The application version the program reports (configuration, agent server,
// skill stamps and tool reference).
inline constexpr std::string_view APP_VERSION = "0.3.0";

struct ConfigSettings {
  std::string backend_origin{DEFAULT_BACKEND_ORIGIN};
  std::string updater_pubkey{DEFAULT_UPDATER_PUBKEY};
  // Defaults, with the backend origin taken from KORVALE_BACKEND_URL when that
  // holds a valid http(s) address (only its scheme://host[:port] is used).
  static ConfigSettings from_env();
};

// "scheme://host[:port]" of an http or https address; an error otherwise.
Result<std::string> origin_of(std::string_view url);

// The configuration built with the given settings.
Config build_korvale_config(const ConfigSettings& settings);
// The configuration Korvale runs with (settings from the environment). Built once.
const Config& korvale_config();

// The content security policy text for a backend origin.
std::string content_security_policy(std::string_view backend_origin);

// The built-in 32×32 RGBA default window icon.
Image default_window_icon();

}  // namespace korvale::fw
