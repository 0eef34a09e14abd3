// Whole-file reads of the model folder's JSON files (internal to tts_engine).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engines/checked_file.hpp"
#include "util/result.hpp"

namespace korvale::tts_engine::detail {

// The file's bytes, no more than its size; error "{what}: {reason}" ("not a
// regular file" for a FIFO, a device or a folder, which is never waited on or
// read without end; else the system's text).
inline Result<std::string> read_file(const std::filesystem::path& path, std::string_view what) {
  auto bytes = engines::checked_file::read(path);
  if (!bytes) return fail(fmt::format("{}: {}", what, bytes.error()));
  return std::move(*bytes);
}

}  // namespace korvale::tts_engine::detail
