// Model files as the engines open them: a model folder is the user's, and
// whatever sits there in a file's place (a FIFO, a link to a device, a
// folder, a socket) must never block a load or feed it without end. Every
// model file is opened without blocking and checked on the open descriptor
// before anything reads it or a library is handed its name, and it is read
// no further than the size that descriptor reports.
//
// A library that opens the file by name gets the name of the checked
// descriptor ("/proc/self/fd/N"), so it reads what was checked, whatever
// happens to the name meanwhile; one that cannot be handed a descriptor's
// name (its model may name files beside it) is checked right before it opens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace korvale::engines::checked_file {

// The reason given for anything but a regular file (a folder included).
inline constexpr const char* kNotRegular = util::kNotRegularText;

// Why a file could not be opened: the system's text (`error` is errno), or
// "not a regular file" for a file that is none.
struct OpenError {
  int error = 0;          // errno; 0 for a file that is no regular file
  std::string reason;

  bool not_regular() const { return error == 0; }
};

// `path` opened for reading (blocking reads from here on), once the open
// descriptor shows a regular file.
std::expected<util::UniqueFd, OpenError> open(const std::filesystem::path& path);

// The whole content of the open regular file, from its start and no further
// than the size it had when this began (a file that grows meanwhile is read
// to that size). Error: the system's text.
std::expected<std::string, std::string> read(const util::UniqueFd& fd);

// Both: the content of the regular file `path`, or the reason it has none
// (the open's or the read's).
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The name that opens `fd` again ("/proc/self/fd/N"), or `path` itself where
// the system has no such names.
std::string reopen_name(const util::UniqueFd& fd, const std::string& path);

// `text` with every mention of `opened` (a name from reopen_name) replaced by
// `path`, so that a library's error names the file the user knows.
std::string named_back(std::string text, const std::string& opened, const std::string& path);

// Refuses `path` only when it names something other than a regular file, so
// that a library opening it next cannot block on it; any other reason the
// file cannot be opened is left for the library to report as it does.
// Error: "not a regular file".
std::expected<void, std::string> refuse_special(const std::filesystem::path& path);

}  // namespace korvale::engines::checked_file
