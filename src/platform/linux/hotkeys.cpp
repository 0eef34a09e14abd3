// The Linux model of the system's global hot keys: registrations live in each
// Registry; the combinations other applications hold and a refusing
// unregister are process-wide test hooks.
#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "platform/hotkeys.hpp"
#include "platform/hotkeys_testing.hpp"

namespace korvale::platform::hotkeys {

namespace {

struct SystemSide {
  std::mutex mu;
  std::vector<Combo> taken;
  std::optional<std::string> unregister_error;
};

SystemSide& system_side() {
  static SystemSide s;
  return s;
}

}  // namespace

std::string to_string(const Combo& combo) {
  std::string out;
  if (combo.modifiers & kShift) out += "shift+";
  if (combo.modifiers & kControl) out += "control+";
  if (combo.modifiers & kOption) out += "alt+";
  if (combo.modifiers & kCommand) out += "super+";
  return out + combo.key;
}

struct Registry::Impl {
  struct Entry {
    Combo combo;
    std::shared_ptr<Handler> handler;
    bool held = false;
  };
  Runner runner;
  mutable std::mutex mu;
  std::vector<Entry> entries;

  void release(const std::vector<Entry>& removed) {
    for (const auto& e : removed) {
      if (!e.held) continue;
      auto call = [h = e.handler, c = e.combo] { (*h)(c, KeyState::Released); };
      if (runner)
        runner(call);
      else
        call();
    }
  }
};

Registry::Registry(Runner release_runner) : impl_(std::make_unique<Impl>()) {
  impl_->runner = std::move(release_runner);
}

Registry::~Registry() = default;

Result<void> Registry::register_combo(const Combo& combo, Handler handler) {
  {
    auto& sys = system_side();
    std::lock_guard lock(sys.mu);
    if (std::find(sys.taken.begin(), sys.taken.end(), combo) != sys.taken.end())
      return fail(fmt::format("Failed to register hotkey {}: the combination is held by another application",
                              to_string(combo)));
  }
  std::lock_guard lock(impl_->mu);
  for (const auto& e : impl_->entries)
    if (e.combo == combo) return fail(fmt::format("HotKey already registered: {}", to_string(combo)));
  impl_->entries.push_back({combo, std::make_shared<Handler>(std::move(handler)), false});
  return {};
}

Result<void> Registry::unregister(const Combo& combo) {
  std::vector<Impl::Entry> removed;
  {
    std::lock_guard lock(impl_->mu);
    auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                           [&](const Impl::Entry& e) { return e.combo == combo; });
    if (it == impl_->entries.end()) return fail(fmt::format("HotKey not registered: {}", to_string(combo)));
    removed.push_back(std::move(*it));
    impl_->entries.erase(it);
  }
  impl_->release(removed);
  return {};
}

Result<void> Registry::unregister_all() {
  {
    auto& sys = system_side();
    std::lock_guard lock(sys.mu);
    if (sys.unregister_error) return fail(*sys.unregister_error);
  }
  std::vector<Impl::Entry> removed;
  {
    std::lock_guard lock(impl_->mu);
    removed.swap(impl_->entries);
  }
  impl_->release(removed);
  return {};
}

bool Registry::is_registered(const Combo& combo) const {
  std::lock_guard lock(impl_->mu);
  return std::any_of(impl_->entries.begin(), impl_->entries.end(),
                     [&](const Impl::Entry& e) { return e.combo == combo; });
}

std::vector<Combo> Registry::registered() const {
  std::lock_guard lock(impl_->mu);
  std::vector<Combo> out;
  for (const auto& e : impl_->entries) out.push_back(e.combo);
  return out;
}

bool Registry::deliver(const Combo& combo, KeyState state) {
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& e : impl_->entries) {
      if (e.combo != combo) continue;
      e.held = state == KeyState::Pressed;
      handler = e.handler;
      break;
    }
  }
  if (!handler) return false;
  (*handler)(combo, state);
  return true;
}

}  // namespace korvale::platform::hotkeys

namespace korvale::platform::testing::hotkeys {

void reset() {
  auto& sys = platform::hotkeys::system_side();
  std::lock_guard lock(sys.mu);
  sys.taken.clear();
  sys.unregister_error.reset();
}

void set_taken(const platform::hotkeys::Combo& combo, bool taken) {
  auto& sys = platform::hotkeys::system_side();
  std::lock_guard lock(sys.mu);
  std::erase(sys.taken, combo);
  if (taken) sys.taken.push_back(combo);
}

void fail_unregister_all(std::optional<std::string> error) {
  auto& sys = platform::hotkeys::system_side();
  std::lock_guard lock(sys.mu);
  sys.unregister_error = std::move(error);
}

}  // namespace korvale::platform::testing::hotkeys
