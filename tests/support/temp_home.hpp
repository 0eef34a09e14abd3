// A temporary HOME for one test: HOME and the XDG folders point inside it while
// the object lives, and the folder is removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korvale::testsupport {

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/korvale-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    set("HOME", root_);
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DOCUMENTS_DIR", root_ / "Documents");
    set("XDG_RUNTIME_DIR", root_ / "run");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  static void set(const char* name, const std::filesystem::path& p) { ::setenv(name, p.c_str(), 1); }
  std::filesystem::path root_;
};

}  // namespace korvale::testsupport
