// A fresh temporary HOME for a benchmark's application: the folders the
// program reads (home, documents, data) all point into it.
#pragma once

#include <stdlib.h>

#include <filesystem>

namespace korvale::bench {

inline std::filesystem::path enter_temp_home() {
  char tmpl[] = "/tmp/korvale-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  return root;
}

}  // namespace korvale::bench
