#include "util/log.hpp"

#include <unistd.h>

#include <string>

namespace korvale::util {

void log_raw(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One write per line, so lines from different threads never interleave.
  size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::write(2, out.data() + off, out.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void log_line(std::string_view area, std::string_view message) {
  if (area.empty())
    log_raw(fmt::format("[korvale] {}", message));
  else
    log_raw(fmt::format("[korvale {}] {}", area, message));
}

}  // namespace korvale::util
