#include "framework/plugins/global_shortcut.hpp"

namespace korvale::fw::plugins {

GlobalShortcutPlugin::GlobalShortcutPlugin()
    : registry_(std::make_unique<platform::hotkeys::Registry>(
          [this](std::function<void()> fn) { run_on_main(std::move(fn)); })) {}

GlobalShortcutPlugin::~GlobalShortcutPlugin() = default;

Result<void> GlobalShortcutPlugin::initialize(const AppHandle& app) {
  app_ = app.downgrade();
  return {};
}

void GlobalShortcutPlugin::run_on_main(std::function<void()> fn) const {
  auto app = app_.upgrade();
  if (!app || !app->run_on_main_thread(fn)) fn();
}

Result<void> GlobalShortcutPlugin::register_shortcut(const Combo& combo, ShortcutHandler handler) {
  WeakAppHandle weak = app_;
  return registry_->register_combo(combo, [weak, handler = std::move(handler)](const Combo& c, KeyState s) {
    if (auto app = weak.upgrade()) handler(*app, c, s);
  });
}

Result<void> GlobalShortcutPlugin::unregister(const Combo& combo) { return registry_->unregister(combo); }

Result<void> GlobalShortcutPlugin::unregister_all() { return registry_->unregister_all(); }

bool GlobalShortcutPlugin::is_registered(const Combo& combo) const { return registry_->is_registered(combo); }

std::vector<GlobalShortcutPlugin::Combo> GlobalShortcutPlugin::registered() const {
  return registry_->registered();
}

bool GlobalShortcutPlugin::deliver(const Combo& combo, KeyState state) {
  bool taken = false;
  run_on_main([&] { taken = registry_->deliver(combo, state); });
  return taken;
}

}  // namespace korvale::fw::plugins
