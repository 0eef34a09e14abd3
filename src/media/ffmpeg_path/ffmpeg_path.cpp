#include "media/ffmpeg_path/ffmpeg_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace korvale::ffmpeg_path {

namespace fs = std::filesystem;

namespace {

std::string compute() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    fs::path beside = self.parent_path() / "ffmpeg";
    if (fs::exists(beside, ec)) return beside.string();
  }
  return "ffmpeg";
}

const std::string& computed() {
  static const std::string cell = compute();
  return cell;
}

}  // namespace

std::string FFMPEG_PATH() { return computed(); }

Services Services::defaults() { return Services{FFMPEG_PATH()}; }

std::string not_found_hint(const std::string& program) {
  if (fs::path(program).is_absolute()) return "bundled ffmpeg missing — reinstall the app";
  return "ffmpeg not found in $PATH — install with `sudo apt install ffmpeg`";
}

std::string start_error(const std::string& program, int sys_errno) {
  if (sys_errno == ENOENT) return not_found_hint(program);
  return fmt::format("spawn ffmpeg: {}", std::strerror(sys_errno));
}

}  // namespace korvale::ffmpeg_path
