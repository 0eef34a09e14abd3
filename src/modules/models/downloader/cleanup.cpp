#include "modules/models/downloader/cleanup.hpp"

#include <unistd.h>

namespace korvale::downloader {

namespace fs = std::filesystem;

void cleanup_partials(const fs::path& models_dir) {
  std::error_code ec;
  fs::directory_iterator it(models_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (name.ends_with(".partial") || name.ends_with(".part") || name.ends_with(".tar.bz2")) {
      // Deleted as a file: a folder with such a name stays.
      (void)::unlink(p.c_str());
    } else if (name.starts_with(".staging-")) {
      std::error_code rm;
      fs::remove_all(p, rm);
    }
  }
}

}  // namespace korvale::downloader
