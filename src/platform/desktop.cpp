#include "platform/desktop.hpp"

#include <cmath>
#include <set>

#include <fmt/core.h>

namespace korvale::platform {

std::optional<size_t> primary_index(const std::vector<Screen>& screens) {
  if (screens.empty()) return std::nullopt;
  for (size_t i = 0; i < screens.size(); ++i)
    if (std::fabs(screens[i].frame.x) < 0.5 && std::fabs(screens[i].frame.y) < 0.5) return i;
  return 0;
}

double primary_height(const std::vector<Screen>& screens) {
  auto i = primary_index(screens);
  return i ? screens[*i].frame.height : 0.0;
}

Rect flip_rect(const Rect& r, double h) { return {r.x, h - r.y - r.height, r.width, r.height}; }

namespace {
double primary_scale(const std::vector<Screen>& screens) {
  auto i = primary_index(screens);
  return i ? screens[*i].scale : 1.0;
}
Rect physical_rect(const Screen& s) {
  return {s.frame.x * s.scale, s.frame.y * s.scale, s.frame.width * s.scale, s.frame.height * s.scale};
}
}  // namespace

double scale_at(const std::vector<Screen>& screens, Point p) {
  for (const auto& s : screens)
    if (s.frame.contains(p)) return s.scale;
  return primary_scale(screens);
}

Point to_physical(const std::vector<Screen>& screens, Point p) {
  double s = scale_at(screens, p);
  return {p.x * s, p.y * s};
}

Point to_logical(const std::vector<Screen>& screens, Point p, double fallback_scale) {
  double s = fallback_scale > 0 ? fallback_scale : 1.0;
  for (const auto& scr : screens) {
    if (physical_rect(scr).contains(p)) {
      s = scr.scale;
      break;
    }
  }
  return {p.x / s, p.y / s};
}

double scale_for_rect(const std::vector<Screen>& screens, const Rect& r) { return scale_at(screens, r.center()); }

// -- Layout parsing -------------------------------------------------------------

namespace {

Result<double> number(const Json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(fmt::format("{}: missing \"{}\"", where, key));
  if (!it->is_number()) return fail(fmt::format("{}: \"{}\" must be a number", where, key));
  double v = it->get<double>();
  if (!std::isfinite(v)) return fail(fmt::format("{}: \"{}\" must be finite", where, key));
  return v;
}

// {"x","y","width","height"} or [x, y, w, h].
Result<Rect> rect_of(const Json& v, std::string_view where) {
  Rect r;
  if (v.is_array()) {
    if (v.size() != 4) return fail(fmt::format("{}: a rectangle needs four numbers", where));
    double* out[4] = {&r.x, &r.y, &r.width, &r.height};
    for (size_t i = 0; i < 4; ++i) {
      if (!v[i].is_number() || !std::isfinite(v[i].get<double>()))
        return fail(fmt::format("{}: rectangle values must be finite numbers", where));
      *out[i] = v[i].get<double>();
    }
  } else if (v.is_object()) {
    auto x = number(v, "x", where), y = number(v, "y", where), w = number(v, "width", where),
         h = number(v, "height", where);
    for (auto* e : {&x, &y, &w, &h})
      if (!*e) return fail(e->error());
    r = {*x, *y, *w, *h};
  } else {
    return fail(fmt::format("{}: a rectangle is an object or an array", where));
  }
  if (r.width <= 0 || r.height <= 0) return fail(fmt::format("{}: width and height must be positive", where));
  return r;
}

constexpr size_t MAX_SCREENS = 64;

}  // namespace

Result<Layout> parse_layout(const Json& doc) {
  Layout layout;
  const Json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("screens");
    if (it == doc.end()) return fail("screen layout: missing \"screens\"");
    list = &*it;
    if (auto p = doc.find("pointer"); p != doc.end() && !p->is_null()) {
      if (!p->is_object()) return fail("screen layout: \"pointer\" must be an object");
      auto x = number(*p, "x", "screen layout: pointer");
      if (!x) return fail(x.error());
      auto y = number(*p, "y", "screen layout: pointer");
      if (!y) return fail(y.error());
      layout.pointer = Point{*x, *y};
    }
  }
  if (!list->is_array()) return fail("screen layout: \"screens\" must be an array");
  if (list->size() > MAX_SCREENS) return fail(fmt::format("screen layout: at most {} screens", MAX_SCREENS));
  std::set<uint32_t> ids;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& s = (*list)[i];
    std::string where = fmt::format("screen layout: screen {}", i + 1);
    if (!s.is_object()) return fail(where + ": must be an object");
    Screen scr;
    scr.ordinal = static_cast<uint32_t>(i + 1);
    scr.id = static_cast<uint32_t>(i + 1);
    if (auto it = s.find("id"); it != s.end()) {
      if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
        return fail(where + ": \"id\" must be an unsigned 32-bit number");
      scr.id = it->get<uint32_t>();
    }
    if (!ids.insert(scr.id).second) return fail(fmt::format("{}: duplicate id {}", where, scr.id));
    if (auto it = s.find("name"); it != s.end()) {
      if (!it->is_string()) return fail(where + ": \"name\" must be a string");
      scr.name = it->get<std::string>();
    } else {
      scr.name = fmt::format("Display {}", scr.id);
    }
    auto frame = s.contains("frame") ? rect_of(s["frame"], where) : rect_of(s, where);
    if (!frame) return fail(frame.error());
    scr.frame = *frame;
    scr.visible_frame = scr.frame;
    if (auto it = s.find("visible"); it != s.end()) {
      auto vis = rect_of(*it, where + " visible frame");
      if (!vis) return fail(vis.error());
      scr.visible_frame = *vis;
    }
    if (s.contains("scale")) {
      auto sc = number(s, "scale", where);
      if (!sc) return fail(sc.error());
      if (*sc <= 0) return fail(where + ": \"scale\" must be positive");
      scr.scale = *sc;
    }
    layout.screens.push_back(std::move(scr));
  }
  return layout;
}

Result<Layout> parse_layout_text(std::string_view text) {
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return fail("screen layout: not valid JSON");
  return parse_layout(doc);
}

Point pointer_physical() {
  auto screens = desktop().screens();
  return to_physical(screens, desktop().pointer());
}

std::vector<Screen> current_screens() { return desktop().screens(); }

}  // namespace korvale::platform
