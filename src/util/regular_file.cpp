#include "util/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace korvale::util {

std::string open_error_text(int error) {
  if (error == kNotRegular) return "not a regular file";
  return std::strerror(error);
}

std::expected<UniqueFd, int> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd) {
    // A FIFO opened for writing without a reader, or a device without one.
    if (errno == ENXIO || errno == ENODEV) return std::unexpected(kNotRegular);
    return std::unexpected(errno);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : kNotRegular);
  if (!(flags & O_NONBLOCK)) {
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

std::expected<std::string, int> read_regular(const std::filesystem::path& path) {
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  struct stat st{};
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace korvale::util
