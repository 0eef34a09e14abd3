// The global-shortcut plugin: the application's system-wide keyboard
// shortcuts, backed by the platform hot-key layer (platform/hotkeys.hpp).
//
// Reach it with `app.plugin<GlobalShortcutPlugin>()`. Registering and
// unregistering are thread-safe and may be called from any thread. Handlers
// run on the main thread, one event at a time, and get the application handle
// (handlers should use it instead of capturing a handle of their own, which
// would keep the application alive through its own plugin).
//
// The front end cannot call this plugin's built-in commands: shortcuts are
// installed natively.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "platform/hotkeys.hpp"

namespace korvale::fw::plugins {

class GlobalShortcutPlugin : public Plugin {
 public:
  using Combo = platform::hotkeys::Combo;
  using KeyState = platform::hotkeys::KeyState;
  using ShortcutHandler = std::function<void(const AppHandle&, const Combo&, KeyState)>;

  GlobalShortcutPlugin();
  ~GlobalShortcutPlugin() override;

  std::string name() const override { return "global-shortcut"; }
  Result<void> initialize(const AppHandle& app) override;

  // Registers `combo`; the platform layer's refusal text on failure.
  Result<void> register_shortcut(const Combo& combo, ShortcutHandler handler);
  // Removes one registration ("HotKey not registered: {}").
  Result<void> unregister(const Combo& combo);
  // Removes every registration of the application; a combination held down
  // gets its release delivered (on the main thread) before this returns.
  Result<void> unregister_all();
  bool is_registered(const Combo& combo) const;
  std::vector<Combo> registered() const;

  // A key event of the desktop: runs the combination's handler on the main
  // thread and waits. Answers whether a registration took it.
  bool deliver(const Combo& combo, KeyState state);

 private:
  // Runs `fn` on the main thread when the loop runs, else inline.
  void run_on_main(std::function<void()> fn) const;

  WeakAppHandle app_;
  std::unique_ptr<platform::hotkeys::Registry> registry_;
};

}  // namespace korvale::fw::plugins
