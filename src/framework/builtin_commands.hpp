// The framework's built-in commands that pages may call ("plugin:app|version",
// "plugin:event|emit", "plugin:window|show", …). The permission check has
// already been made by the IPC entry; this only answers the call.
//
// Implemented here: app information (name, version, identifier, framework
// version, bundle type, multi-window support, app listeners), the path helpers,
// event emit / emit_to / listen / unlisten from pages, the window queries the
// window model offers (labels, title, visibility), show, start_dragging, and
// process restart. Permitted commands that no plugin of this program
// implements answer "Command {name} not found", the name being the part
// after "|".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace korvale::fw::builtin {

// Answers `inv` (now or from a task) and returns true, or returns false,
// untouched, when `plugin` has no command `name`.
bool dispatch(const AppHandle& app, std::string_view plugin, std::string_view name, Invocation&& inv);

// True for the plugins whose commands `dispatch` moves to a worker at once.
bool runs_on_worker(std::string_view plugin);

// Listeners registered by pages through "plugin:event|listen", by id; each
// app keeps its own.
struct PageListener {
  std::string window;
  std::string event;
};
// A listener registered through a connection ends with it; "too many event
// listeners" past a generous per-connection bound.
std::optional<PageListener> page_listener(const AppHandle& app, uint64_t id);
size_t page_listener_count(const AppHandle& app);

}  // namespace korvale::fw::builtin
