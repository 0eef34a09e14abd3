// libsystemd's D-Bus client, loaded on first use: the program does not link
// libsystemd, so start-up pays nothing for it until a feature asks the login
// manager for something. The functions the program calls, by their names
// without the "sd_bus_" prefix; types and macros come from the library's
// own header.
#pragma once

#include <systemd/sd-bus.h>

#include "util/result.hpp"

namespace korvale::platform::sd_bus_lib {

struct Library {
  decltype(&sd_bus_open_system) open_system = nullptr;
  decltype(&sd_bus_call_method) call_method = nullptr;
  decltype(&sd_bus_message_read) message_read = nullptr;
  decltype(&sd_bus_message_unref) message_unref = nullptr;
  decltype(&sd_bus_error_free) error_free = nullptr;
  decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
};

// The library, loaded once (thread-safe). Errors: "libsystemd.so.0:
// {loader's text}", "libsystemd.so.0 lacks {function}".
const Result<const Library*>& library();

}  // namespace korvale::platform::sd_bus_lib
