// The one reader of desktop entries (the XDG ".desktop" key file format):
// lines of "Key=Value" under group headers such as "[Desktop Entry]"; "#"
// starts a comment line; white space around "=" is ignored; CR LF line ends
// are read like LF. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::util {

// The value of `key` (exact, case-sensitive, no locale suffix) in the
// "[Desktop Entry]" group; the first occurrence counts. nullopt when absent.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

// A ";"-separated list value split into its items (empty items dropped).
std::vector<std::string> desktop_entry_list(std::string_view value);

}  // namespace korvale::util
