// Whole files for the tests: read as they are, or written afresh (their
// folder made first).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvale::testsupport {

// The bytes of `p`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `p` holds `text` and nothing else.
inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace korvale::testsupport
