// The IPC entry: every invocation from a page passes through here.
//
//   "plugin:…" names, and any name from a foreign page   -> permission table
//       refused:   "Command {full name} not allowed by ACL"
//       permitted: the built-in command; unknown to it -> "Command {name after |} not found"
//   the program's own names from its own pages           -> AppHandle::invoke
//       (the dispatcher; an unknown name -> "Command {name} not found")
//
// Call on the main thread (the transport posts there). Exactly one reply is
// sent for every invocation, possibly later from a task.
#pragma once

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace korvale::fw::ipc_entry {

void handle(const AppHandle& app, Invocation&& inv);

}  // namespace korvale::fw::ipc_entry
