#include "framework/config.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "util/url.hpp"

namespace korvale::fw {

namespace {

// Common settings of the nine windows, then the flags that differ.
struct Flags {
  bool visible, focus, resizable, decorations, transparent, always_on_top, shadow, accept_first_mouse, center;
  TitleBarStyle style;
  bool hidden_title;
};

WindowDesc window(std::string label, std::string title, double w, double h, const Flags& f) {
  WindowDesc d;
  d.label = std::move(label);
  d.title = std::move(title);
  d.width = w;
  d.height = h;
  d.maximizable = d.minimizable = d.closable = d.focusable = d.skip_taskbar = d.drag_drop_enabled = true;
  d.fullscreen = d.maximized = d.always_on_bottom = d.visible_on_all_workspaces = d.content_protected = false;
  d.visible = f.visible;
  d.focus = f.focus;
  d.resizable = f.resizable;
  d.decorations = f.decorations;
  d.transparent = f.transparent;
  d.always_on_top = f.always_on_top;
  d.shadow = f.shadow;
  d.accept_first_mouse = f.accept_first_mouse;
  d.center = f.center;
  d.title_bar_style = f.style;
  d.hidden_title = f.hidden_title;
  return d;
}

constexpr auto V = TitleBarStyle::Visible;
constexpr auto O = TitleBarStyle::Overlay;

std::vector<WindowDesc> windows() {
  //                     visible focus  resiz  decor  transp onTop  shadow 1stMs  center style hidden
  std::vector<WindowDesc> w = {
      window("main", "Korvale", 760, 600, {true, true, true, true, false, false, true, false, false, O, true}),
      window("recording-indicator", "Korvale \u2014 recording", 220, 32,
             {false, false, false, false, true, true, false, false, false, V, false}),
      window("dictation-overlay", "Korvale \u2014 dictation", 460, 140,
             {false, false, false, false, true, true, false, true, false, V, false}),
      window("region-picker", "Korvale \u2014 select region", 800, 600,
             {false, true, false, false, true, true, false, true, false, V, false}),
      window("drawing-overlay", "Korvale \u2014 drawing overlay", 800, 600,
             {false, false, false, false, true, true, false, true, false, V, false}),
      window("recording-toolbar", "Korvale \u2014 recording toolbar", 500, 68,
             {false, false, false, false, true, true, false, true, false, V, false}),
      window("screenshots-panel", "Korvale \u2014 screenshots", 400, 240,
             {false, false, true, true, false, true, true, true, false, O, true}),
      window("tray-popover", "Korvale \u2014 Menu", 264, 360,
             {false, true, false, false, true, true, false, true, false, V, false}),
      window("remote-consent", "Korvale \u2014 allow remote control?", 380, 300,
             {false, false, false, false, true, true, true, true, true, V, false}),
  };
  w[0].min_width = 760;
  w[0].min_height = 600;
  w[6].min_width = 240;
  w[6].min_height = 200;
  return w;
}

const std::vector<std::string> ASSET_SCOPE = {
    "$APPDATA/prompts/*",           "$APPDATA/prompts/**",           "$APPDATA/draft/*",
    "$APPDATA/draft/**",            "$DOCUMENT/korvale/prompts/*",   "$DOCUMENT/korvale/prompts/**",
    "$DOCUMENT/korvale/draft/*",    "$DOCUMENT/korvale/draft/**",    "$DOCUMENT/korvale/boards/*",
    "$DOCUMENT/korvale/boards/**",  "$DOCUMENT/korvale/recordings/*", "$DOCUMENT/korvale/recordings/**",
};

constexpr const char* UPDATER_PATH = "/updater/{{target}}/{{arch}}/{{current_version}}";

}  // namespace

std::string content_security_policy(std::string_view backend_origin) {
  const std::pair<const char*, std::string> directives[] = {
      {"default-src", "'self'"},
      {"script-src", "'self' 'unsafe-inline'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' asset: http://asset.localhost data: blob: https:"},
      {"font-src", "'self' data:"},
      {"media-src", "'self' asset: http://asset.localhost blob: data:"},
      {"worker-src", "'self' blob:"},
      {"connect-src", fmt::format("'self' ipc: http://ipc.localhost {}", backend_origin)},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"frame-ancestors", "'none'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {}", name, sources);
  }
  return out;
}

Result<std::string> origin_of(std::string_view url) {
  // The usual setting, a plain address, is read without libcurl: this runs
  // before the program is ready, and loading libcurl would be its slowest step.
  if (auto plain = util::plain_origin(url)) return *plain;
  auto u = util::parse_url(url);
  if (!u) return fail(u.error());
  if (u->scheme != "https" && u->scheme != "http") return fail(fmt::format("not an http(s) address: {}", url));
  // Credentials have no place in the backend's address.
  if (u->user) return fail(fmt::format("invalid host in address: {}", url));
  return u->origin();
}

ConfigSettings ConfigSettings::from_env() {
  ConfigSettings s;
  if (const char* v = std::getenv("KORVALE_BACKEND_URL"); v && *v) {
    if (auto o = origin_of(v)) s.backend_origin = *o;
  }
  return s;
}

Image default_window_icon() {
  // A rounded violet tile with a white ring: our own 32×32 mark.
  Image img;
  img.width = img.height = 32;
  img.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * 32 + x) * 4];
      double cx = x + 0.5 - 16, cy = y + 0.5 - 16;
      // Rounded square of half-size 15 with corner radius 6.
      double qx = std::fabs(cx) - 9, qy = std::fabs(cy) - 9;
      double out = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - 6;
      if (out > 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      double r = std::hypot(cx, cy);
      bool ring = r > 6.5 && r < 10;
      p[0] = ring ? 255 : 98;
      p[1] = ring ? 255 : 70;
      p[2] = ring ? 255 : 214;
      p[3] = 255;
    }
  }
  return img;
}

Config build_korvale_config(const ConfigSettings& s) {
  Config c;
  c.product_name = "Korvale";
  c.version = KORVALE_VERSION;  // the build's project version: one version string
  c.identifier = std::string(APP_IDENTIFIER);
  c.windows = windows();

  c.backend_origin = s.backend_origin;
  c.csp = content_security_policy(s.backend_origin);
  c.asset_scope = ASSET_SCOPE;
  c.deep_link_schemes = {"korvale"};
  c.updater_endpoints = {s.backend_origin + UPDATER_PATH};
  c.updater_pubkey = s.updater_pubkey;
  c.plugins = Json::object();
  c.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"korvale"})}}}, {"mobile", Json::array()}};
  c.plugins["updater"] = Json{{"endpoints", c.updater_endpoints}, {"pubkey", c.updater_pubkey}};

  c.macos_private_api = true;
  c.with_global_script = false;
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.external_bin = {"binaries/ffmpeg"};
  c.bundle.minimum_system_version = "13.0";
  c.bundle.frameworks_search_paths = {"@executable_path/../Frameworks"};

  c.package = {"Korvale", c.version,
               "Korvale turns what you say, see and draw into material for AI assistants.", "korvale",
               "The Korvale developers"};

  c.info_plist = {
      {"NSMicrophoneUsageDescription",
       "Korvale uses your microphone to transcribe voice notes locally with Whisper. Audio never leaves your Mac."},
      {"NSScreenCaptureUsageDescription",
       "Korvale captures your screen so you can annotate screenshots, paste them into AI prompts, and \u2014 when "
       "you turn on Remote \u2014 see and control this Mac live from your phone."},
      {"LSUIElement", false},
      {"CFBundleURLTypes", Json::array({Json{{"CFBundleURLName", c.identifier + ".auth"},
                                             {"CFBundleURLSchemes", Json::array({"korvale", "korvale-dev"})}}})},
  };

  c.default_window_icon = default_window_icon();
  return c;
}

const Config& korvale_config() {
  static const Config config = build_korvale_config(ConfigSettings::from_env());
  return config;
}

}  // namespace korvale::fw
