// Linux Spaces: no system interface (a test may install a scripted one); the
// Dock notifications are recorded.
#include <fmt/format.h>

#include <mutex>

#include "platform/desktop.hpp"
#include "platform/spaces.hpp"

namespace korvale::platform::spaces {

namespace {

struct State {
  std::mutex mu;
  std::shared_ptr<SpacesApi> api;
  std::vector<std::string> notifications;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

std::shared_ptr<SpacesApi> api() {
  std::lock_guard lock(state().mu);
  return state().api;
}

std::optional<std::string> display_uuid(uint32_t display_id) {
  auto list = desktop().display_list();
  if (!list) return std::nullopt;
  for (const auto& s : *list)
    if (s.id == display_id) return fmt::format("00000000-0000-0000-0000-{:012X}", display_id);
  return std::nullopt;
}

namespace {
class RecordingDock final : public DockNotifier {
 public:
  void send(std::string_view name) override {
    std::lock_guard lock(state().mu);
    state().notifications.emplace_back(name);
  }
};
}  // namespace

DockNotifier& dock() {
  static RecordingDock d;
  return d;
}

namespace testing {
void install(std::shared_ptr<SpacesApi> api) {
  std::lock_guard lock(state().mu);
  state().api = std::move(api);
}
std::vector<std::string> dock_notifications() {
  std::lock_guard lock(state().mu);
  return state().notifications;
}
void reset() {
  std::lock_guard lock(state().mu);
  state().api.reset();
  state().notifications.clear();
}
}  // namespace testing

}  // namespace korvale::platform::spaces
