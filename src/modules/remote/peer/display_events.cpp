#include "modules/remote/peer/display_events.hpp"

#include "modules/remote/host_app.hpp"
#include "platform/display_registry.hpp"

namespace korvale::remote::display_events {

std::shared_ptr<Marks> marks_of(const fw::AppHandle& app) { return host_app::state_of<Marks>(app); }

std::shared_ptr<Marks> marks() { return host_app::state<Marks>(); }

void mark_dirty() {
  if (auto m = marks()) m->DIRTY.store(true);
}

bool take_dirty() {
  auto m = marks();
  return m && m->DIRTY.exchange(false);
}

void on_reconfigure(std::uint32_t, std::uint32_t flags) {
  if ((flags & platform::displays::kBegin) == 0) mark_dirty();
}

Result<void> register_once() {
  if (REGISTERED.exchange(true)) return {};
  (void)platform::displays::add_reconfiguration_observer(&on_reconfigure);
  return {};
}

}  // namespace korvale::remote::display_events
