// Diagnostics: one line on standard error, unbuffered, prefixed with the area:
//   log_line("sweep", "removed x")  ->  "[korvale sweep] removed x"
//   log_line("", "ready")           ->  "[korvale] ready"
// A few areas use prefixes of their own ("[auth] ", "remote: "): use log_raw.
// Never pass a token, key or other secret.
#pragma once

#include <string_view>

#include <fmt/core.h>

namespace korvale::util {

void log_line(std::string_view area, std::string_view message);
void log_raw(std::string_view line);

template <class... Args>
void logf(std::string_view area, fmt::format_string<Args...> f, Args&&... args) {
  log_line(area, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace korvale::util
