// Helpers shared by the plugin implementations (not part of their public API).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace korvale::fw::plugins::detail {

// Parses a JSON text, refusing nesting deeper than `max_depth` containers
// before the parser sees it. Errors are nlohmann's parse texts or
// "nesting deeper than {} levels".
Result<Json> parse_json_limited(std::string_view text, size_t max_depth = 64);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Optional argument readers: absent and null are the same. Errors use
// `invalid_args` with a reason in the reader's words ("invalid type: ..., expected ...").
Result<std::optional<std::string>> opt_string_arg(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<bool>> opt_bool_arg(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<int32_t>> opt_i32_arg(const Json& args, std::string_view command, std::string_view key);
Result<std::string> string_arg(const Json& args, std::string_view command, std::string_view key);

// "Command {command} not found"
std::string command_not_found(std::string_view command);

// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
Result<std::filesystem::path> config_home();

// The text of a desktop-entry Exec argument for `arg`: always double-quoted,
// with the characters the desktop-entry rules reserve inside quotes escaped,
// "%" doubled and the string-value escaping applied. Fails on control
// characters, which an Exec line cannot carry.
Result<std::string> desktop_exec_arg(std::string_view arg);

// Creates the missing folders above `path`, then writes `text` to it
// atomically (util::atomic_write). Errors: "mkdir: {reason}", then those of
// util::atomic_write.
Result<void> write_file_creating_dirs(const std::filesystem::path& path, std::string_view text);

// Removes the file at `path`; a missing file is no error. Error:
// "remove: {reason}".
Result<void> remove_file(const std::filesystem::path& path);

// Reads a whole file of at most `max_bytes`. Errors: "read {path}: {reason}",
// "read {path}: larger than {max} bytes". A missing file answers nullopt.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace korvale::fw::plugins::detail
