// Whole-file text documents (a prompt's body, the draft): read as UTF-8 with a
// missing file reading as empty, and replaced whole through an atomic write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// The file's text; "" when it does not exist. Errors: "read {what}: {reason}",
// also when the bytes are not valid UTF-8.
Result<std::string> read_text_document(const std::filesystem::path& path, std::string_view what);

// Creates the parent folders and replaces the file atomically. Errors:
// "{mkdir_label}: {reason}", "write tmp: {reason}", "rename: {reason}".
Result<void> replace_text_document(const std::filesystem::path& path, std::string_view text,
                                   std::string_view mkdir_label);

}  // namespace korvale::util
