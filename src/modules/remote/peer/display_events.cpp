#include "modules/remote/peer/display_events.hpp"

#include "platform/display_registry.hpp"

namespace korvale::remote::display_events {

void on_reconfigure(std::uint32_t, std::uint32_t flags) {
  if ((flags & platform::displays::kBegin) == 0) DIRTY.store(true);
}

Result<void> register_once() {
  if (REGISTERED.exchange(true)) return {};
  (void)platform::displays::add_reconfiguration_observer(&on_reconfigure);
  return {};
}

}  // namespace korvale::remote::display_events
