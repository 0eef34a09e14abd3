#include "engines/checked_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/regular_file.hpp"

namespace korvale::engines::checked_file {

namespace {

// The reason for an error number of util's regular-file calls: a folder is no
// model file either.
std::string reason(int error) {
  return error == util::kNotRegular || error == EISDIR ? std::string(kNotRegular) : std::strerror(error);
}

}  // namespace

std::expected<util::UniqueFd, OpenError> open(const std::filesystem::path& path) {
  auto fd = util::open_regular(path, O_RDONLY);
  if (fd) return std::move(*fd);
  const bool not_regular = fd.error() == util::kNotRegular || fd.error() == EISDIR;
  return std::unexpected(OpenError{not_regular ? 0 : fd.error(), reason(fd.error())});
}

std::expected<std::string, std::string> read(const util::UniqueFd& fd) {
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto bytes = util::read_open(fd.get());
  if (bytes) return std::move(*bytes);
  return std::unexpected(reason(bytes.error()));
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
