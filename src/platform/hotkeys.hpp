// The system's global hot keys: key combinations this application holds while
// any application has the focus, each with a handler for its presses and
// releases.
//
// A `Registry` is one application's set of registrations. The system side (a
// combination another application holds, a failing unregister) is
// process-wide; on Linux it is a deterministic model that tests drive through
// `platform::testing::hotkeys` (hotkeys_testing.hpp), and key events arrive
// through `Registry::deliver` (the IPC transport's "shortcut" input).
//
// Thread-safe. Handlers are called without any registry lock held, on the
// thread that delivers the event (for the releases that unregistering
// produces: through the registry's release runner, see below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace korvale::platform::hotkeys {

// Modifier bits of a combination.
enum Modifier : uint8_t { kShift = 1, kControl = 2, kOption = 4, kCommand = 8 };

// One key combination: a set of modifiers and exactly one key, named by its
// W3C UI Events code ("KeyS", "Digit1", "F5", "ArrowUp").
struct Combo {
  uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Combo&) const = default;
};

// "shift+super+KeyS": modifiers in the order shift, control, alt, super, then the key.
std::string to_string(const Combo& combo);

enum class KeyState { Pressed, Released };

using Handler = std::function<void(const Combo&, KeyState)>;
// Runs a closure where handlers must run (e.g. on the main thread) and waits for it.
using Runner = std::function<void(std::function<void()>)>;

class Registry {
 public:
  // `release_runner` runs the handler calls that unregistering produces
  // (default: inline on the calling thread).
  explicit Registry(Runner release_runner = nullptr);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers `combo` with `handler`. Errors:
  //   "HotKey already registered: {combo}"  (this registry holds it)
  //   "Failed to register hotkey {combo}: the combination is held by another application"
  Result<void> register_combo(const Combo& combo, Handler handler);

  // Removes one registration. Error: "HotKey not registered: {combo}".
  // A combination that is held down gets its release first (see below).
  Result<void> unregister(const Combo& combo);

  // Removes every registration. When the system refuses (a test hook), nothing
  // is removed and the error is its text.
  //
  // Every removed registration whose combination is held down (pressed and not
  // yet released) has its handler called once with `Released`, through the
  // release runner, after it was removed: the real release can no longer
  // arrive, and a press must never be left without its release.
  Result<void> unregister_all();

  bool is_registered(const Combo& combo) const;
  // The registered combinations, in registration order.
  std::vector<Combo> registered() const;

  // A key event of the desktop. Calls the combination's handler on this thread
  // and answers true; false (nothing called) when it is not registered here.
  // Key repeat is passed on as further presses.
  bool deliver(const Combo& combo, KeyState state);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::platform::hotkeys
