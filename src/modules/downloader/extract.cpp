// Unpacking of downloaded model bundles (tar, bzip2) with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "modules/downloader/downloader.hpp"
#include "util/ids.hpp"

namespace korvale::downloader {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string archive_error(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

// Whether a symbolic link at `entry_path` (relative) pointing at `target`
// stays inside the staging folder (checked on the text, without following).
bool link_target_inside(const fs::path& entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path resolved = (entry_path.parent_path() / fs::path(target)).lexically_normal();
  return !resolved.empty() && *resolved.begin() != ".." && !resolved.is_absolute();
}

}  // namespace

Result<void> extract_bundle(const fs::path& archive_path, const fs::path& staging, std::string_view file,
                            const fs::path& dest) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail("mkdir staging: " + ec.message());

  Reader in(archive_read_new(), archive_read_free);
  archive_read_support_filter_bzip2(in.get());
  archive_read_support_format_tar(in.get());
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open archive: {}", std::strerror(errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (archive_read_open_fd(in.get(), fd, 8192) != ARCHIVE_OK) return fail("extract: " + archive_error(in.get()));

  Writer out(archive_write_disk_new(), archive_write_free);
  // Entry paths are checked here and rewritten below the staging folder; the
  // disk writer additionally refuses ".." and writing through symbolic links.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("extract: " + archive_error(in.get()));

    const char* name = archive_entry_pathname(entry);
    if (!name) continue;
    const fs::path relative(name);
    auto target = util::join_inside(staging, name);
    const auto type = archive_entry_filetype(entry);
    bool keep = target.has_value() && (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
    if (keep && type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      keep = link && link_target_inside(relative.lexically_normal(), link);
    }
    std::optional<fs::path> hardlink_target;
    if (keep) {
      if (const char* hard = archive_entry_hardlink(entry)) {
        auto inside = util::join_inside(staging, hard);
        keep = inside.has_value();
        if (inside) hardlink_target = *inside;
      }
    }
    if (!keep) {
      // Not written: it would land (or point) outside the staging folder.
      archive_read_data_skip(in.get());
      continue;
    }
    archive_entry_set_pathname(entry, target->c_str());
    if (hardlink_target) archive_entry_set_hardlink(entry, hardlink_target->c_str());
    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return fail("extract: " + archive_error(out.get()));
    if (r == ARCHIVE_FAILED) {
      archive_read_data_skip(in.get());
      continue;
    }
    if (archive_entry_size(entry) > 0) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int d = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail("extract: " + archive_error(in.get()));
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return fail("extract: " + archive_error(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail("extract: " + archive_error(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail("extract: " + archive_error(out.get()));

  fs::path installed = staging;
  if (auto inner = util::join_id(staging, file); inner && fs::is_directory(fs::symlink_status(*inner, ec)))
    installed = *inner;
  fs::remove_all(dest, ec);
  fs::create_directories(dest.parent_path(), ec);
  fs::rename(installed, dest, ec);
  if (ec) return fail("install: " + ec.message());
  return {};
}

}  // namespace korvale::downloader
