#include "util/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvale::util {

std::string open_error_text(int error) {
  if (error == kNotRegular) return kNotRegularText;
  return std::strerror(error);
}

std::expected<UniqueFd, int> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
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

std::expected<std::string, int> read_open(int fd, std::size_t limit) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : kNotRegular);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const auto left = static_cast<std::size_t>(st.st_size > at && at >= 0 ? st.st_size - at : 0);
  const std::size_t want = std::min(left, limit);
  std::string out;
  std::size_t got = 0;
  int error = 0;
  out.resize_and_overwrite(want, [&](char* p, std::size_t) {
    while (got < want) {
      const ssize_t n = ::read(fd, p + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;  // 0: cut short meanwhile
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  if (error != 0) return std::unexpected(error);
  return out;
}

std::expected<std::string, int> read_regular(const std::filesystem::path& path, std::size_t limit) {
  auto fd = open_regular(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return read_open(fd->get(), limit);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto read = read_regular(path, limit);
  if (!read) return fail(open_error_text(read.error()));
  return std::move(*read);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_regular(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto fd = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd) return fail(open_error_text(fd.error()));
  if (auto w = write_all(fd->get(), bytes); !w) return fail(open_error_text(w.error()));
  if (::close(fd->release()) != 0) return fail(open_error_text(errno));
  return {};
}

std::expected<UniqueFd, int> create_fresh(const std::filesystem::path& path, mode_t mode) {
  // Two tries: a writer that raced us to the name between removal and
  // creation (none should: the name is one writer's own) gets one more.
  for (int attempt = 0;; ++attempt) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      if (errno != EISDIR || (::rmdir(path.c_str()) != 0 && errno != ENOENT))
        return std::unexpected(errno == ENOTEMPTY || errno == EEXIST ? kNotRegular : errno);
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                       mode));
    if (!fd) {
      if (errno == EEXIST && attempt == 0) continue;
      return std::unexpected(errno);
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
  }
}

}  // namespace korvale::util
