#include "platform/screenshot_tool.hpp"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

namespace korvale::platform::screenshot_tool {

namespace {

constexpr size_t MAX_RUNS = 64;
constexpr double MAX_COORD = 1000000;

struct Cells {
  std::mutex mu;
  std::deque<Run> runs;
  bool pick_set = false;
  std::optional<Rect> pick;
  std::optional<std::string> program;  // set by a test in place of the environment's
};
Cells& cells() {
  static Cells c;
  return c;
}

Json rect_json(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// The picture of `width` × `height` pixels whose pixel (i, j) shows the global
// point origin + (i, j) / scale.
Result<Image> paint(const std::vector<Screen>& screens, Point origin, double scale, double width, double height) {
  const double w = std::max(1.0, std::round(width)), h = std::max(1.0, std::round(height));
  if (!(w <= MAX_SIDE && h <= MAX_SIDE))
    return fail(fmt::format("picture too large: {}x{} (at most {} per side)", w, h, MAX_SIDE));
  Image img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (uint32_t j = 0; j < img.height; ++j)
    for (uint32_t i = 0; i < img.width; ++i) {
      auto c = colour_at(screens, {origin.x + (i + 0.5) / scale, origin.y + (j + 0.5) / scale});
      std::copy(c.begin(), c.end(), img.rgba.begin() + (size_t(j) * img.width + i) * 4);
    }
  return img;
}

}  // namespace

std::string program() {
  {
    auto& c = cells();
    std::lock_guard lock(c.mu);
    if (c.program) return *c.program;
  }
  if (const char* env = std::getenv(PROGRAM_ENV); env && *env) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string(STAND_IN);
  return (exe.parent_path() / STAND_IN).string();
}

Invocation prepare(const std::vector<std::string>& args) {
  Invocation inv;
  inv.argv.push_back(program());
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  Run run{args, layout_text(desktop().screens()), std::nullopt};
  inv.env.emplace_back(LAYOUT_ENV, run.layout);
  auto& c = cells();
  std::lock_guard lock(c.mu);
  if (c.pick_set) {
    run.region = c.pick ? region_text(*c.pick) : std::string();
    inv.env.emplace_back(REGION_ENV, *run.region);
  }
  c.runs.push_back(std::move(run));
  while (c.runs.size() > MAX_RUNS) c.runs.pop_front();
  return inv;
}

std::string layout_text(const std::vector<Screen>& screens) {
  Json list = Json::array();
  for (const auto& s : screens) {
    Json o = rect_json(s.frame);
    o["id"] = s.id;
    o["name"] = s.name;
    o["scale"] = s.scale;
    o["visible"] = rect_json(s.visible_frame);
    list.push_back(std::move(o));
  }
  return Json{{"screens", std::move(list)}}.dump();
}

Result<Rect> parse_region(std::string_view text) {
  double v[4];
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    size_t end = text.find(',', at);
    if ((k < 3) != (end != std::string_view::npos))
      return fail(fmt::format("capture region \"{}\": expected x,y,w,h", text));
    std::string part(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    char* stop = nullptr;
    v[k] = part.empty() ? NAN : std::strtod(part.c_str(), &stop);
    if (part.empty() || *stop != '\0' || !std::isfinite(v[k]) || std::fabs(v[k]) > MAX_COORD)
      return fail(fmt::format("capture region \"{}\": expected four finite numbers", text));
    at = end + 1;
  }
  if (v[2] <= 0 || v[3] <= 0) return fail(fmt::format("capture region \"{}\": width and height must be positive", text));
  return Rect{v[0], v[1], v[2], v[3]};
}

std::string region_text(const Rect& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.width, r.height); }

std::array<uint8_t, 4> colour_at(const std::vector<Screen>& screens, Point p) {
  for (size_t k = 0; k < screens.size(); ++k) {
    const Rect& f = screens[k].frame;
    if (!f.contains(p)) continue;
    const double u = (p.x - f.x) / f.width, v = (p.y - f.y) / f.height;
    return {static_cast<uint8_t>(40 + (k * 53) % 200), static_cast<uint8_t>(std::floor(u * 255.999)),
            static_cast<uint8_t>(std::floor(v * 255.999)), 255};
  }
  return {0, 0, 0, 255};
}

Result<Image> render_screen(const std::vector<Screen>& screens, uint32_t ordinal) {
  if (ordinal == 0 || ordinal > screens.size())
    return fail(fmt::format("no screen {} in the layout ({} screens)", ordinal, screens.size()));
  const Screen& s = screens[ordinal - 1];
  return paint(screens, {s.frame.x, s.frame.y}, s.scale, s.frame.width * s.scale, s.frame.height * s.scale);
}

Result<Image> render_region(const std::vector<Screen>& screens, const Rect& region) {
  double scale = 1;
  for (const auto& s : screens)
    if (s.frame.contains({region.x, region.y})) {
      scale = s.scale;
      break;
    }
  return paint(screens, {region.x, region.y}, scale, region.width * scale, region.height * scale);
}

std::vector<Run> runs() {
  auto& c = cells();
  std::lock_guard lock(c.mu);
  return {c.runs.begin(), c.runs.end()};
}

void set_pick(std::optional<Rect> region) {
  auto& c = cells();
  std::lock_guard lock(c.mu);
  c.pick_set = true;
  c.pick = region;
}

void clear_pick() {
  auto& c = cells();
  std::lock_guard lock(c.mu);
  c.pick_set = false;
  c.pick.reset();
}

void clear() {
  auto& c = cells();
  std::lock_guard lock(c.mu);
  c.runs.clear();
  c.pick_set = false;
  c.pick.reset();
}

namespace testing {
void reset() {
  clear();
  set_program(std::nullopt);
}
void set_program(std::optional<std::string> path) {
  auto& c = cells();
  std::lock_guard lock(c.mu);
  c.program = std::move(path);
}
}  // namespace testing

}  // namespace korvale::platform::screenshot_tool
