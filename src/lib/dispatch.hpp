// The dispatcher of the program's own IPC commands.
//
// One invocation in, exactly one reply out:
//   * the name is looked up exactly (case-sensitive, whole text) among the
//     commands of lib/commands/table.def; no match: the handler answers false
//     and the framework replies "Command {} not found";
//   * parameters are built in declaration order: the application handle, the
//     calling window, a managed state, or the JSON member under the
//     parameter's key (absent and null are the same for optional types);
//     the first failure is the reply:
//       "invalid args `{key}` for command `{name}`: {reason}";
//   * synchronous commands run on the main thread and have replied when the
//     handler returns (the few that need nothing of it, as net_state_get, run
//     on the calling thread instead); asynchronous ones move whole into a runtime task that
//     decodes the arguments, runs the body and replies (replies in completion
//     order);
//   * the reply is the body's JSON value, raw bytes (the one raw-bytes
//     command), or the body's error text unchanged;
//   * a command that throws (while its parameters are built, in its body or
//     while its reply is made) answers "{command}: {what}" and the throw is
//     logged; it never ends the process, and the next command is served.
//
// The dispatcher keeps no state of its own beyond its body table, logs only
// such throws and makes no permission check.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "lib/commands/bodies.hpp"

namespace korvale_lib::dispatch {

// The invoke handler over BodyTable::defaults(). Problems of the default table
// (see BodyTable::problems) are logged once, here.
korvale::fw::InvokeHandler handler();

// The invoke handler over the given bodies (tests plug fixtures in this way).
korvale::fw::InvokeHandler handler(commands::BodyTable bodies);

// The invoke router: synchronous commands on the main thread, or on the
// calling thread for those that run anywhere; asynchronous ones and unknown
// names on any thread (the handler never waits for them).
korvale::fw::InvokeRouter router();

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace korvale_lib::dispatch
