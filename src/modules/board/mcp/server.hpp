// The loopback agent server for boards.
#pragma once

#include "framework/app.hpp"

namespace korvale::board::mcp::server {

// Starts the loopback agent server in the background.
void init(const fw::AppHandle& app);

}  // namespace korvale::board::mcp::server
