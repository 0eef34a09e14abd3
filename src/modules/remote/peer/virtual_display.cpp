#include "modules/remote/peer/virtual_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/display_map/display_map.hpp"
#include "modules/remote/peer/display_events.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/peer/screen_window.hpp"
#include "framework/transport.hpp"
#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace korvale::remote::virtual_display {

namespace pd = platform::displays;

namespace {

constexpr std::size_t kMaxScreens = 3;
constexpr auto kPreviewDelay = std::chrono::milliseconds(900);

std::uint32_t clear_low_bit(std::uint64_t v) { return static_cast<std::uint32_t>(v & ~std::uint64_t{1}); }

std::int32_t limit_origin(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -65536, 65536)); }

void log(const std::string& line) { util::log_raw(line); }

// Opens the preview of a new screen on the main thread.
Result<void> open_preview(const fw::AppHandle& app, std::uint32_t id, std::uint32_t w, std::uint32_t h) {
  auto r = app.call_on_main([&app, id, w, h] { return screen_window::open(app, id, w, h); });
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace

std::optional<Preset> preset_from_wire(std::string_view name) {
  if (name == "full_hd") return Preset::FullHd;
  if (name == "wqhd") return Preset::Wqhd;
  if (name == "match_main") return Preset::MatchMain;
  return std::nullopt;
}

std::string_view label_of(Preset p) {
  switch (p) {
    case Preset::FullHd: return "1920 x 1080";
    case Preset::Wqhd: return "2560 x 1440";
    case Preset::MatchMain: return "Match this Mac";
  }
  return "";
}

std::string_view variant_name(Preset p) {
  switch (p) {
    case Preset::FullHd: return "FullHd";
    case Preset::Wqhd: return "Wqhd";
    case Preset::MatchMain: return "MatchMain";
  }
  return "";
}

std::shared_ptr<ScreenList> screens_of(const fw::AppHandle& app) { return host_app::state_of<ScreenList>(app); }

std::shared_ptr<ScreenList> screens() { return host_app::state<ScreenList>(); }

ScreenShape shape_for(Preset preset, std::uint32_t main_width, std::uint32_t main_height) {
  std::uint32_t W = 1920, H = 1080;
  if (preset == Preset::Wqhd) W = 2560, H = 1440;
  if (preset == Preset::MatchMain) W = clear_low_bit(main_width), H = clear_low_bit(main_height);
  ScreenShape shape;
  shape.modes.emplace_back(W, H);
  std::optional<std::uint32_t> four_fifths;
  const std::uint64_t w64 = W, h64 = H;
  if (4 * w64 >= 3200) {
    const std::uint32_t w = clear_low_bit(4 * w64 / 5), h = clear_low_bit(4 * h64 / 5);
    if (W - w > 160) {
      shape.modes.emplace_back(w, h);
      four_fifths = w;
    }
  }
  if (3 * w64 >= 3200) {
    const std::uint32_t w = clear_low_bit(3 * w64 / 5), h = clear_low_bit(3 * h64 / 5);
    if (W - w > 160 && (!four_fifths || *four_fifths - w > 160)) shape.modes.emplace_back(w, h);
  }
  shape.width = W;
  shape.height = H;
  shape.width_mm = 600.0;
  shape.height_mm = 600.0 * H / std::max<std::uint32_t>(W, 1);
  return shape;
}

std::pair<std::uint32_t, std::uint32_t> main_logical() {
  auto size = [](const display_map::ActiveDisplay& d) {
    auto dim = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); };
    return std::pair{dim(d.bounds.width), dim(d.bounds.height)};
  };
  const auto main_id = pd::main_display_id();
  auto active = display_map::active_displays();
  if (!is_virtual(main_id))
    for (const auto& d : active)
      if (d.display_id == main_id) return size(d);
  for (const auto& d : active)
    if (!is_virtual(d.display_id)) return size(d);
  return {1920, 1080};
}

Json ScreenInfo::to_json() const {
  Json j = Json::object();
  j["display_id"] = display_id;
  j["label"] = label;
  j["width"] = width;
  j["height"] = height;
  return j;
}

namespace {

// Adds one screen to `screens`.
Result<std::uint32_t> create_on(ScreenList& screens, Preset preset, std::uint32_t main_width, std::uint32_t main_height) {
  std::lock_guard lock(screens.mu);
  if (screens.items.size() >= kMaxScreens) return std::unexpected(std::string(kTooMany));
  if (!pd::virtual_displays_available()) return std::unexpected(std::string(kUnavailable));
  const ScreenShape shape = shape_for(preset, main_width, main_height);
  const auto n = static_cast<std::uint32_t>(screens.items.size());
  pd::VirtualDisplayDescriptor d;
  d.name = fmt::format("Korvale Screen {}", n + 1);
  d.max_pixels_wide = shape.width;
  d.max_pixels_high = shape.height;
  d.width_mm = shape.width_mm;
  d.height_mm = shape.height_mm;
  d.vendor_id = 0x4B4F;
  d.product_id = 0x5256 + n;
  d.serial = n + 1;
  std::shared_ptr<pd::VirtualDisplay> display = pd::create_virtual_display(d);
  if (!display) return std::unexpected(std::string(kRefused));
  std::vector<pd::DisplayMode> modes;
  for (auto [w, h] : shape.modes) modes.push_back({w, h, 60.0});
  const std::uint32_t id = display->display_id();
  if (!display->apply_settings(false, modes) || id == 0) {
    log(fmt::format("remote/virtual: macOS refused the screen ({})", variant_name(preset)));
    return std::unexpected(std::string(kRefused));
  }
  log(fmt::format("remote/virtual: screen {} up — {} ({}, {})", id, variant_name(preset), shape.width, shape.height));
  screens.items.push_back(Screen{std::move(display), shape.width, shape.height, id, preset});
  return id;
}

}  // namespace

Result<std::uint32_t> create(Preset preset, std::uint32_t main_width, std::uint32_t main_height) {
  const auto list = virtual_display::screens();
  if (!list) return std::unexpected(std::string(kRefused));
  auto id = create_on(*list, preset, main_width, main_height);
  if (id) display_events::mark_dirty();
  return id;
}

bool destroy(std::uint32_t display_id) {
  const auto list = screens();
  if (!list) return false;
  std::shared_ptr<pd::VirtualDisplay> gone;
  {
    std::lock_guard lock(list->mu);
    auto it = std::find_if(list->items.begin(), list->items.end(),
                           [&](const Screen& s) { return s.display_id == display_id; });
    if (it == list->items.end()) return false;
    gone = std::move(it->display);
    list->items.erase(it);
  }
  gone.reset();  // releases the display object
  display_events::mark_dirty();
  log(fmt::format("remote/virtual: screen {} removed", display_id));
  return true;
}

std::vector<ScreenInfo> list() {
  const auto list = screens();
  if (!list) return {};
  std::lock_guard lock(list->mu);
  std::vector<ScreenInfo> out;
  for (const auto& s : list->items)
    out.push_back({s.display_id, std::string(label_of(s.preset)), s.first_width, s.first_height});
  return out;
}

bool is_virtual(std::uint32_t display_id) {
  const auto list = screens();
  if (!list) return false;
  std::lock_guard lock(list->mu);
  return std::any_of(list->items.begin(), list->items.end(),
                     [&](const Screen& s) { return s.display_id == display_id; });
}

Result<void> set_origin(std::uint32_t display_id, std::int64_t x, std::int64_t y) {
  auto config = pd::begin_configuration();
  if (!config) return std::unexpected(std::string("could not begin a display configuration"));
  const auto cx = limit_origin(x), cy = limit_origin(y);
  if (!config->configure_origin(display_id, cx, cy)) {
    config->complete(0);
    return std::unexpected(std::string("that screen cannot be moved there"));
  }
  if (!config->complete(is_virtual(display_id) ? 2 : 1))
    return std::unexpected(std::string("the new arrangement was refused"));
  log(fmt::format("remote/virtual: display {} moved to ({}, {})", display_id, cx, cy));
  return {};
}

Result<void> set_origins(const std::vector<std::tuple<std::uint32_t, std::int64_t, std::int64_t>>& moves) {
  if (moves.empty()) return {};
  auto config = pd::begin_configuration();
  if (!config) return std::unexpected(std::string("could not begin a display configuration"));
  bool all_virtual = true;
  for (const auto& [id, x, y] : moves) {
    if (!config->configure_origin(id, limit_origin(x), limit_origin(y))) {
      config->complete(0);
      return std::unexpected(std::string("that arrangement cannot be applied"));
    }
    all_virtual = all_virtual && is_virtual(id);
  }
  if (!config->complete(all_virtual ? 2 : 1)) return std::unexpected(std::string("the new arrangement was refused"));
  log(fmt::format("remote/virtual: applied {} display moves", moves.size()));
  return {};
}

Result<std::uint32_t> add_from_viewer(std::string_view preset_text) {
  auto preset = preset_from_wire(preset_text);
  if (!preset) return std::unexpected(std::string(kRefused));
  auto [mw, mh] = main_logical();
  auto id = create(*preset, mw, mh);
  if (!id) return id;
  if (auto app = host_app::current()) {
    const auto shape = shape_for(*preset, mw, mh);
    const std::uint32_t display_id = *id;
    fw::WeakAppHandle weak(*app);
    app->runtime().run_after(kPreviewDelay, [weak, display_id, w = shape.width, h = shape.height] {
      if (auto a = weak.upgrade()) (void)open_preview(*a, display_id, w, h);
    });
  }
  return id;
}

bool remove_from_viewer(std::uint32_t display_id) {
  if (auto app = host_app::current())
    (void)app->call_on_main([&] { screen_window::close(*app, display_id); });
  return destroy(display_id);
}

bool virtual_screen_available() { return pd::virtual_displays_available(); }

Json virtual_screen_list() {
  Json out = Json::array();
  for (const auto& s : list()) out.push_back(s.to_json());
  return out;
}

Result<std::uint32_t> virtual_screen_add(const fw::AppHandle& app, std::string preset_text) {
  auto preset = preset_from_wire(preset_text);
  if (!preset) return std::unexpected(std::string(kRefused));
  auto [mw, mh] = main_logical();
  auto id = create(*preset, mw, mh);
  if (!id) return id;
  const auto shape = shape_for(*preset, mw, mh);
  const std::uint32_t display_id = *id;
  fw::WeakAppHandle weak(app);
  app.runtime().run_after(kPreviewDelay, [weak, display_id, w = shape.width, h = shape.height] {
    auto a = weak.upgrade();
    if (!a) return;
    if (auto r = open_preview(*a, display_id, w, h); !r)
      log(fmt::format("remote/virtual: preview for {} failed: {}", display_id, r.error()));
  });
  return id;
}

Result<void> virtual_screen_remove(const fw::AppHandle& app, std::uint32_t display_id) {
  (void)app.call_on_main([&] { screen_window::close(app, display_id); });
  destroy(display_id);
  return {};
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "displays", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (!args.is_object()) return std::unexpected(std::string("displays input: expected an object"));
    for (const auto& [key, value] : args.items()) {
      if (key != "virtual_available" && key != "refuse_virtual")
        return std::unexpected("displays input: unknown key " + key);
      if (!value.is_boolean()) return std::unexpected("displays input: " + key + " must be a boolean");
    }
    if (args.contains("virtual_available")) pd::testing::set_available(args["virtual_available"].get<bool>());
    if (args.contains("refuse_virtual")) pd::testing::refuse_settings(args["refuse_virtual"].get<bool>());
    Json screens = Json::array();
    for (const auto& s : platform::desktop().screens())
      screens.push_back({{"id", s.id}, {"x", s.frame.x}, {"y", s.frame.y}, {"width", s.frame.width}, {"height", s.frame.height}});
    return Json{{"virtual_available", pd::virtual_displays_available()}, {"screens", std::move(screens)}};
  });
}

}  // namespace korvale::remote::virtual_display
