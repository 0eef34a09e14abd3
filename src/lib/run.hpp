// The program's entry into the framework: assembles the application and runs
// it on the calling (main) thread.
#pragma once

#include "framework/app.hpp"

namespace korvale_lib {

// Builds the application and runs it until it exits; answers the exit status.
// Fatal start-up failures end the process with status 101.
// A second launch forwards its links to the running instance and returns 0.
int run(int argc, char** argv);

// The builder with every plugin, managed state, the invoke handler and the
// setup step installed, in start-up order. Tests build apps from it too.
korvale::fw::Builder make_builder();

// Builds the generated application context on a dedicated thread with an
// 8 MiB stack and waits for it.
korvale::fw::Context build_context();

// The run-event handler (exit requests, reopen).
void on_run_event(const korvale::fw::AppHandle& app, korvale::fw::RunEvent& ev);

}  // namespace korvale_lib
