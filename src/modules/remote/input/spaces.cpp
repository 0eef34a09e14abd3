#include "modules/remote/input/spaces.hpp"


#include "platform/display_map/display_map.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "framework/transport.hpp"
#include "platform/keyboard.hpp"

namespace korvale::remote::spaces {

namespace ps = platform::spaces;
namespace kb = platform::keyboard;

namespace {

bool contains(const display_map::Bounds& b, double x, double y) {
  return b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height;
}

// The neighbouring Space of the layout, if any.
std::optional<std::int64_t> neighbour(const SpaceLayout& layout, bool right) {
  auto it = std::find(layout.spaces.begin(), layout.spaces.end(), layout.current);
  if (it == layout.spaces.end()) return std::nullopt;
  if (right) {
    if (std::next(it) == layout.spaces.end()) return std::nullopt;
    return *std::next(it);
  }
  if (it == layout.spaces.begin()) return std::nullopt;
  return *std::prev(it);
}

}  // namespace

const char* direction_debug(Direction d) { return d == Direction::Right ? "Right" : "Left"; }

std::optional<std::int64_t> number(const Json& dictionary) {
  if (!dictionary.is_object()) return std::nullopt;
  auto it = dictionary.find("ManagedSpaceID");
  if (it == dictionary.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

std::optional<std::uint32_t> cursor_display() {
  auto at = kb::pointer_location();
  if (!at) return std::nullopt;
  for (const auto& d : display_map::active_displays())
    if (contains(d.bounds, at->x, at->y)) return d.display_id;
  return std::nullopt;
}

void place_cursor_on(std::optional<std::uint32_t> display) {
  if (!display) return;
  auto id = displays::display_id_for(*display);
  if (!id) return;
  for (const auto& d : display_map::active_displays()) {
    if (d.display_id != *id) continue;
    if (cursor_display() != *id) kb::warp_pointer({d.bounds.x + d.bounds.width / 2, d.bounds.y + d.bounds.height / 2});
    return;
  }
}

std::optional<SpaceLayout> current_layout(ps::SpacesApi& api, std::optional<std::uint32_t> display) {
  const std::int32_t connection = api.main_connection_id();
  std::optional<std::uint32_t> chosen;
  if (display) chosen = displays::display_id_for(*display);
  if (!chosen) chosen = cursor_display();
  std::optional<std::string> identifier;
  if (chosen) identifier = ps::display_uuid(*chosen);
  if (!identifier) identifier = api.active_menu_bar_display_identifier(connection);
  if (!identifier) return std::nullopt;

  auto all = api.managed_display_spaces(connection);
  if (!all || !all->is_array()) return std::nullopt;
  for (const auto& entry : *all) {
    if (!entry.is_object()) continue;
    auto name = entry.find("Display Identifier");
    if (name == entry.end() || !name->is_string() || name->get<std::string>() != *identifier) continue;
    // The display's entry: the first that matches.
    auto list = entry.find("Spaces");
    auto current = entry.find("Current Space");
    if (list == entry.end() || !list->is_array() || current == entry.end()) return std::nullopt;
    auto current_id = number(*current);
    if (!current_id) return std::nullopt;
    SpaceLayout layout;
    layout.display = *identifier;
    layout.current = *current_id;
    for (const auto& space : *list)
      if (auto id = number(space)) layout.spaces.push_back(*id);
    return layout;
  }
  return std::nullopt;
}

std::expected<std::int64_t, Refusal> planned_move(std::optional<std::uint32_t> display, bool right) {
  auto api = ps::api();
  if (!api) return std::unexpected(Refusal::NoInterface);
  auto layout = current_layout(*api, display);
  if (!layout) return std::unexpected(Refusal::NoInterface);
  auto target = neighbour(*layout, right);
  if (!target) return std::unexpected(Refusal::NoNeighbour);
  return *target;
}

std::optional<std::int64_t> current_space_on(std::optional<std::uint32_t> display) {
  auto api = ps::api();
  if (!api) return std::nullopt;
  auto layout = current_layout(*api, display);
  if (!layout) return std::nullopt;
  return layout->current;
}

int switch_space(bool right, std::optional<std::uint32_t> display, const ReleaseTimer& release_timer) {
  auto api = ps::api();
  if (!api) return kSwitchNoInterface;
  auto layout = current_layout(*api, display);
  if (!layout) return kSwitchNoInterface;
  auto target = neighbour(*layout, right);
  if (!target) return kSwitchNoNeighbour;

  const std::int32_t connection = api->main_connection_id();
  if (api->has_transitions()) {
    ps::TransitionOptions options{0, 4, right ? 2 : 1, 0, false};
    std::int32_t handle = 0;
    if (api->new_transition(connection, options, &handle) == 0) {
      api->set_current_space(connection, layout->display, *target);
      api->invoke_transition(connection, handle, kTransitionSeconds);
      release_timer(kReleaseAfter, [api, connection, handle] { api->release_transition(connection, handle); });
      return kSwitchDone;
    }
  }
  api->set_current_space(connection, layout->display, *target);
  return kSwitchDone;
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "spaces", [](const fw::AppHandle&, const Json&) -> Result<Json> {
    Json dock = Json::array();
    for (const auto& name : ps::testing::dock_notifications()) dock.push_back(name);
    return Json{{"available", ps::api() != nullptr}, {"dock", dock}};
  });
}

}  // namespace korvale::remote::spaces
