// The local IPC transport: a Unix-domain socket speaking line-delimited JSON.
// Pages (through a front-end host), tests and `korvale-ipc` reach the core here.
//
// Place: $XDG_RUNTIME_DIR/korvale/ipc.sock, else <temp dir>/korvale-<uid>/ipc.sock.
// The folder is created 0700; an existing one must be a real directory owned
// by this user with no group or other permissions, or start-up of the
// transport is refused. The socket is 0600 and only peers of this user id
// are served. A live socket of another instance is never taken over.
//
// Messages, one JSON object per line (at most `max_line` bytes, 512 MiB by
// default, nesting at most 256 deep; a longer line closes the connection,
// other bad lines get an error reply and the connection goes on). Long lines
// being received, parsed and handled share a budget: one that would pass it
// waits; one half received that sends nothing for `line_idle_timeout` is
// answered as too long and closed.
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
// Each connection is one session on a fixed set of I/O threads (however many
// clients connect): it reads a line, hands it on, and writes replies as they
// come, possibly out of order. Synchronous commands run on the main thread
// (the few cheap ones that need nothing of it run on the I/O thread when the
// connection has no other call in flight); asynchronous ones go straight to a
// runtime worker (see `ipc_entry::submit`).
//
// Resources are bounded: a connection with too many calls in flight or too
// many unread replies is not read from until it catches up (back-pressure);
// one whose unread output passes its cap, or that takes no output for
// `stall_timeout`, is disconnected. Calls in flight across all connections
// have a cap too. What a connection registers (its subscriptions, page event
// listeners) ends with it. Running out of descriptors on accept backs off.
//
// Platform inputs are what a desktop would deliver (shortcut presses, deep
// links, tray clicks, screen layout and pointer, permissions…). Modules plug
// theirs in with `register_platform_input`; "reopen" and "exit" are built in.
#pragma once

#include <chrono>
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

// The longest message line: far beyond any board a user draws (a scene with
// dozens of pasted screenshots, or its export as base64). A longer line gets
// {"id":null,"error":"message too long"} and the connection closes.
inline constexpr size_t kDefaultMaxLine = size_t{512} << 20;
// What the long lines (from 1 MiB) of every connection may take at once
// while they are received, parsed and handled (a line counts eight times its
// size while it is parsed, twice while its command runs); a line that would
// pass it waits for room.
inline constexpr size_t kLineBudget = size_t{512} << 20;

// The socket's path for this user (the folder is not created).
Result<std::filesystem::path> socket_path();

// Creates `dir` (mode 0700) or checks an existing one: a directory, not a
// symlink, owned by this user, with no group/other permission bits.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// -- platform inputs ------------------------------------------------------------
//
// A handler runs on a runtime worker (it may wait on the main thread) and
// answers a JSON result or an error text. Each app has its own inputs: a
// registration serves only the app it names and replaces an earlier handler
// of that name there. Handlers get the app they serve as an argument, so they
// hold no handle of it (one would keep the app alive).
// Suggested names: "shortcut" {shortcut, state: "pressed"|"released"},
// "deep-link" {urls: […]}, "tray-click" {id, button, state, rect},
// "screens" {layout}, "pointer" {x, y}, "permissions" {name: bool, …}.
// Built in: "reopen" {} and "exit" {code?: i32, default 0}.
using PlatformInputHandler = std::function<Result<Json>(const AppHandle&, const Json& args)>;
void register_platform_input(const AppHandle& app, std::string name, PlatformInputHandler handler);
void unregister_platform_input(const AppHandle& app, std::string_view name);
// Runs the named input's handler on the calling thread.
// Error: "platform input {} is not supported".
Result<Json> deliver_platform_input(const AppHandle& app, std::string_view name, const Json& args);

// -- the server -----------------------------------------------------------------

struct Options {
  std::optional<std::filesystem::path> path;  // default: socket_path()
  size_t max_line = kDefaultMaxLine;
  size_t line_budget = 0;  // 0: share the process's budget of kLineBudget; else this server's own
  size_t io_threads = 2;
  size_t max_inflight_per_connection = 256;
  size_t max_inflight_total = 8192;
  size_t outbox_pause = 1u << 20;           // stop reading a connection past this much unread output
  size_t outbox_limit = 64u << 20;          // disconnect it past this
  size_t outbox_total_limit = 256u << 20;   // all connections together
  std::chrono::milliseconds stall_timeout{30000};  // pending output with no progress: disconnect
  // A long line half received (holding room of the line budget) with no
  // input for this long: answered as "message too long", and disconnected.
  std::chrono::milliseconds line_idle_timeout{30000};
};

struct ServerStats {
  size_t connections = 0;
  size_t inflight = 0;       // calls handed on, reply not yet queued
  size_t queued_bytes = 0;   // replies and events waiting to be written
  size_t io_threads = 0;
  size_t line_budget_used = 0;  // bytes of the line budget this server draws on held now (by any server)
};

class Server {
 public:
  virtual ~Server() = default;
  virtual const std::filesystem::path& path() const = 0;
  // Closes the socket and every connection, joins the I/O threads, removes
  // the socket file. Idempotent; run when `App::run` ends, by `stop_all` and
  // when the application drains.
  virtual void stop() = 0;
  virtual ServerStats stats() const = 0;
};

// Starts serving `app`, on the socket this process claimed for that path if
// it did (see `claim`), else on a new one. The server holds the application
// weakly; it runs until `stop()`, `stop_all(app)`, or the end of `App::run`
// (or the application's drain when it never ran).
// Errors: "another instance is listening on {path}", and why the folder or
// socket could not be made.
Result<std::shared_ptr<Server>> start(const AppHandle& app, Options options = {});

// Stops every live server `app` started (removing their socket files). A
// shutdown path that ends with _exit calls it first.
void stop_all(const AppHandle& app);

// -- one instance per socket -------------------------------------------------------
//
// The socket is bound before anyone decides who is first: under a lock file
// beside it, a live socket means another instance; a stale one is replaced.
// So of two programs started together exactly one owns the socket.
enum class Claim { Claimed, OtherInstance };
// Claimed: this process now listens on `path` (default socket_path()); the
// next `start` for that path serves it. Errors give the reason the socket
// cannot be opened (folder refused, bind failed…).
Result<Claim> claim(std::optional<std::filesystem::path> path = std::nullopt);
// Removes the socket files this process bound and still owns. For exit paths
// that skip `stop_all` (fatal errors).
void remove_socket_files();

// -- helpers shared with the client ---------------------------------------------

std::string base64_encode(std::span<const uint8_t> data);
Result<Bytes> base64_decode(std::string_view text);  // "invalid base64"
// Connects to a socket path; answers the connected descriptor.
Result<int> connect(const std::filesystem::path& path);
// JSON text of a message line (invalid UTF-8 replaced, never throws), no newline.
std::string to_line(const Json& message);

}  // namespace korvale::fw::transport
