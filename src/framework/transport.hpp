// The local IPC transport: a Unix-domain socket speaking line-delimited JSON.
// Pages (through a front-end host), tests and `korvale-ipc` reach the core here.
//
// Place: $XDG_RUNTIME_DIR/korvale/ipc.sock, else <temp dir>/korvale-<uid>/ipc.sock.
// The folder is created 0700; an existing one must be a real directory owned
// by this user with no group or other permissions, or start-up of the
// transport is refused. The socket is 0600 and only peers of this user id
// are served. A live socket of another instance is never taken over.
//
// Messages, one JSON object per line (at most `max_line` bytes, nesting at
// most 256 deep; a longer line closes the connection, other bad lines get an
// error reply and the connection goes on):
//
//   client -> core
//     {"id": 1, "command": "name", "args": {…}, "window": "main"}       invoke
//     {"id": 1, "command": "name", "bytes": "<base64>", "window": "main"}
//         optional "origin": "foreign" marks a call from a foreign page
//     {"id": 2, "platform": "reopen", "args": {…}}                       platform input
//     {"id": 3, "subscribe": ["domain://name", …]}   events to push; [] = every event
//     {"id": 4, "unsubscribe": true}
//   core -> client
//     {"id": 1, "ok": <json>} | {"id": 1, "bytes": "<base64>"} | {"id": 1, "error": "text"}
//     {"event": "domain://name", "payload": <json>, "target": "label" | null}
//
// Invocations go through the IPC entry (permission table, then the
// dispatcher) on the main thread; replies may arrive out of order.
//
// Platform inputs are what a desktop would deliver (shortcut presses, deep
// links, tray clicks, screen layout and pointer, permissions…). Modules plug
// theirs in with `register_platform_input`; "reopen" and "exit" are built in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace korvale::fw::transport {

inline constexpr size_t kDefaultMaxLine = 16 * 1024 * 1024;

// The socket's path for this user (the folder is not created).
Result<std::filesystem::path> socket_path();

// Creates `dir` (mode 0700) or checks an existing one: a directory, not a
// symlink, owned by this user, with no group/other permission bits.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// -- platform inputs ------------------------------------------------------------
//
// A handler runs on a runtime worker (it may wait on the main thread) and
// answers a JSON result or an error text. Registration is process-wide and
// replaces an earlier handler of that name; handlers get the app they serve.
// Suggested names: "shortcut" {shortcut, state: "pressed"|"released"},
// "deep-link" {urls: […]}, "tray-click" {id, button, state, rect},
// "screens" {layout}, "pointer" {x, y}, "permissions" {name: bool, …}.
// Built in: "reopen" {} and "exit" {code?: i32, default 0}.
using PlatformInputHandler = std::function<Result<Json>(const AppHandle&, const Json& args)>;
void register_platform_input(std::string name, PlatformInputHandler handler);
void unregister_platform_input(std::string_view name);
// Runs the named input's handler on the calling thread.
// Error: "platform input {} is not supported".
Result<Json> deliver_platform_input(const AppHandle& app, std::string_view name, const Json& args);

// -- the server -----------------------------------------------------------------

struct Options {
  std::optional<std::filesystem::path> path;  // default: socket_path()
  size_t max_line = kDefaultMaxLine;
};

class Server {
 public:
  virtual ~Server() = default;
  virtual const std::filesystem::path& path() const = 0;
  // Closes the socket and every connection, waits for their threads, removes
  // the socket file. Idempotent; also run for every live server at exit.
  virtual void stop() = 0;
};

// Starts serving `app`. The server keeps running (and keeps `app` alive)
// until `stop()` or process exit, whether or not the handle is kept.
Result<std::shared_ptr<Server>> start(const AppHandle& app, Options options = {});

// Stops every live server (removing their socket files). Run at normal process
// exit; a shutdown path that ends with _exit should call it first.
void stop_all();

// -- helpers shared with the client ---------------------------------------------

std::string base64_encode(std::span<const uint8_t> data);
Result<Bytes> base64_decode(std::string_view text);  // "invalid base64"
// Connects to a socket path; answers the connected descriptor.
Result<int> connect(const std::filesystem::path& path);
// JSON text of a message line (invalid UTF-8 replaced, never throws), no newline.
std::string to_line(const Json& message);

}  // namespace korvale::fw::transport
