// Whole-file reads of the model folder's JSON files (internal to tts_engine).
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::tts_engine::detail {

// The file's bytes; error "{what}: {system error}".
inline Result<std::string> read_file(const std::filesystem::path& path, std::string_view what) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail(std::string(what) + ": Is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string(what) + ": " + std::strerror(errno ? errno : ENOENT));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::string(what) + ": read failed");
  return bytes;
}

}  // namespace korvale::tts_engine::detail
