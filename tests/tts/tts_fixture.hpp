// The tiny speech-model folder generated at build time (see
// fixtures/make_tts_model.py), and copies of it that a test may break.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_home.hpp"

namespace korvale::testsupport {

inline std::filesystem::path tts_fixture_dir() { return KORVALE_TTS_FIXTURE; }

inline std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the whole fixture model to `dest` (created).
inline void copy_tts_fixture(const std::filesystem::path& dest) {
  std::filesystem::create_directories(dest);
  std::filesystem::copy(tts_fixture_dir(), dest,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace korvale::testsupport
