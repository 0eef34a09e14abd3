// The IPC entry: every invocation from a page passes through here.
//
//   "plugin:…" names, and any name from a foreign page   -> permission table
//       refused:   "Command {full name} not allowed by ACL"
//       permitted: the built-in command; unknown to it -> "Command {name after |} not found"
//   the program's own names from its own pages           -> AppHandle::invoke
//       (the dispatcher; an unknown name -> "Command {name} not found")
//
// Exactly one reply is sent for every invocation, possibly later from a task.
#pragma once

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace korvale::fw::ipc_entry {

// Handles `inv` on the calling thread; call it on the main thread.
void handle(const AppHandle& app, Invocation&& inv);

// Hands `inv` on from any thread without waiting for it: calls that run on a
// worker anyway (the program's asynchronous commands as the invoke router
// names them, the framework plugins' commands, unknown names and refusals)
// go there at once; the rest are posted to the main thread. Once the loop is
// gone those are answered "the application is not running".
// With `may_run_here`, a command the router lets run on the calling thread
// (InvokeThread::Caller) runs here and has replied when this returns; without
// it, such a command is posted to the main thread like the others, so it
// keeps its place behind the caller's calls posted there before.
void submit(const AppHandle& app, Invocation&& inv, bool may_run_here = false);

}  // namespace korvale::fw::ipc_entry
