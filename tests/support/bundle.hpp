// Builds ".tar.bz2" model bundles for tests, including entries no honest
// bundle holds (paths that climb out, absolute paths, links that leave).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace korvale::testsupport {

struct BundleEntry {
  enum class Type { File, Dir, Symlink, Hardlink };
  std::string path;
  std::string content;  // File: the bytes; Symlink/Hardlink: the link target
  Type type = Type::File;
};

// The bytes of a bzip2-compressed tar holding `entries` in order.
inline std::string make_tar_bz2(const std::vector<BundleEntry>& entries) {
  std::string out(1 << 22, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.type == BundleEntry::Type::Dir ? 0755 : 0644);
    switch (e.type) {
      case BundleEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case BundleEntry::Type::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case BundleEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case BundleEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.type == BundleEntry::Type::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace korvale::testsupport
