// The setup step: runs once on the main thread when the application is ready
// and its windows exist; wires every subsystem together.
#pragma once

#include "framework/app.hpp"

namespace korvale_lib {

korvale::Result<void> setup_step(const korvale::fw::AppHandle& app);

// The dispatcher of the program's own IPC commands.
korvale::fw::InvokeHandler invoke_handler();

}  // namespace korvale_lib
