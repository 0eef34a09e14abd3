// The one rule for every file the program reads from the user's folders, the
// data folder and the model folders, and for the staged sibling it writes:
// only a regular file is ever read or written. Whatever else sits in a file's
// place (a FIFO, a device, a socket, a link to one of them) is refused at
// once: the open never blocks (it is made non-blocking, then the open
// descriptor is checked with fstat), so a FIFO with no writer cannot strand
// the calling thread. A read takes no more than the size the open descriptor
// reports, so a file that grows while it is read (or a device that never
// ends) cannot read on without end.
//
// A folder in a file's place answers the system's "Is a directory"; everything
// else that is not a regular file answers "not a regular file". Not for
// /proc and /sys files, whose reported size is 0.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace korvale::util {

// The error number `open_regular` answers when the path names something other
// than a regular file.
inline constexpr int kNotRegular = -1;
// Its reason.
inline constexpr char kNotRegularText[] = "not a regular file";

// The reason for an error of `open_regular` / `read_regular`: the system's
// text, or "not a regular file".
std::string open_error_text(int error);

// Opens `path` with `flags` (O_CLOEXEC is added; O_NONBLOCK only for the open
// itself) and `mode` for a file it creates. Answers the descriptor, in
// blocking mode, or an error number (`kNotRegular` for anything but a regular
// file, also a FIFO opened for writing with no reader; EISDIR for a folder).
std::expected<UniqueFd, int> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0);

// What the open regular file `fd` holds from its current offset: at most
// `limit` bytes, and never past the size fstat reports for it when the read
// starts (a file cut meanwhile reads shorter). Or an error number.
std::expected<std::string, int> read_open(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The whole content of the regular file `path` (as `read_open`), or an error
// number as above.
std::expected<std::string, int> read_regular(const std::filesystem::path& path,
                                             std::size_t limit = std::numeric_limits<std::size_t>::max());

// `read_regular` with the reason as the error text (`open_error_text`).
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes all of `bytes` to the descriptor `fd` (retrying short writes and
// interruptions), or answers the error number of the write that failed.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Creates or truncates the regular file `path` (permission bits `mode` before
// the umask, for a file it creates) and writes `bytes` to it, as a writer that
// overwrites a file in place does; anything but a regular file in its place
// is refused at once, as by `open_regular`. The reason on failure as
// `open_error_text` words it.
Result<void> write_regular(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Creates the file `path` afresh for writing (O_WRONLY, permission bits
// `mode` before the umask): whatever stood there is removed first (a file, a
// link, a FIFO, a device, a socket or an empty folder), then the file is made
// with O_CREAT | O_EXCL | O_NOFOLLOW, so the open never blocks and never
// follows a link or writes through a hard link into another file. For a
// writer's own staging file, which it alone writes. Answers the descriptor or
// an error number (`kNotRegular` when a folder with entries is in the way).
std::expected<UniqueFd, int> create_fresh(const std::filesystem::path& path, mode_t mode);

}  // namespace korvale::util
