#include "engines/checked_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/regular_file.hpp"

namespace korvale::engines::checked_file {

std::expected<util::UniqueFd, OpenError> open(const std::filesystem::path& path) {
  auto fd = util::open_regular(path, O_RDONLY);
  if (fd) return std::move(*fd);
  // A folder is no model file either.
  if (fd.error() == util::kNotRegular || fd.error() == EISDIR) return std::unexpected(OpenError{0, kNotRegular});
  return std::unexpected(OpenError{fd.error(), std::strerror(fd.error())});
}

std::expected<std::string, std::string> read(const util::UniqueFd& fd) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;  // shorter than it was: what is there
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
  auto fd = open(path);
  if (!fd) return std::unexpected(std::move(fd.error().reason));
  return read(*fd);
}

std::string reopen_name(const util::UniqueFd& fd, const std::string& path) {
  std::string name = fmt::format("/proc/self/fd/{}", fd.get());
  return ::access(name.c_str(), R_OK) == 0 ? name : path;
}

std::string named_back(std::string text, const std::string& opened, const std::string& path) {
  if (opened == path || opened.empty()) return text;
  for (auto at = text.find(opened); at != std::string::npos; at = text.find(opened, at + path.size()))
    text.replace(at, opened.size(), path);
  return text;
}

std::expected<void, std::string> refuse_special(const std::filesystem::path& path) {
  auto fd = open(path);
  if (!fd && fd.error().not_regular()) return std::unexpected(std::string(kNotRegular));
  return {};
}

}  // namespace korvale::engines::checked_file
