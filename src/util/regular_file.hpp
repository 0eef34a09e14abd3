// Opening and reading a store's own files, which are only ever regular files.
// Whatever else sits in a file's place (a FIFO, a device, a socket) is refused
// at once: the open never blocks (it is made non-blocking, then checked with
// fstat), so a FIFO with no writer cannot strand the calling thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "util/unique_fd.hpp"

namespace korvale::util {

// The error number `open_regular` answers when the path names something other
// than a regular file.
inline constexpr int kNotRegular = -1;

// The reason for an error of `open_regular` / `read_regular`: the system's
// text, or "not a regular file".
std::string open_error_text(int error);

// Opens `path` with `flags` (O_CLOEXEC is added; O_NONBLOCK only for the open
// itself) and `mode` for a file it creates. Answers the descriptor, in
// blocking mode, or an error number (`kNotRegular` for anything but a regular
// file, also a FIFO opened for writing with no reader).
std::expected<UniqueFd, int> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The whole content of the regular file `path`, or an error number as above.
std::expected<std::string, int> read_regular(const std::filesystem::path& path);

}  // namespace korvale::util
