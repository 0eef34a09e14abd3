// The board library's outline icons: name -> SVG inner markup and tags.
//
// The table is built from its embedded document on first use (concurrent
// first callers wait for that one build) and never changes afterwards, so
// readers share it without locking. A document that does not parse is a
// defect of the build: the process stops with a message naming it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::board::icons {

struct Icon {
  std::string d;                  // inner markup of a 24×24 drawing
  std::vector<std::string> tags;  // search words or phrases, possibly none
};

// Every icon by name (lower-case letters, digits and "-").
const std::map<std::string, Icon, std::less<>>& icons();

// The icon set's licence notice, shipped with the program.
std::string_view licence_notice();

namespace testing {
// How many times the icon document has been parsed in this process.
std::uint64_t parses();
}  // namespace testing

}  // namespace korvale::board::icons
