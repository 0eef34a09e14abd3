// Unpacking of downloaded model bundles (tar, bzip2) with libarchive.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <fmt/core.h>

#include "modules/models/downloader/archive_library.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "util/ids.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace korvale::downloader {

namespace fs = std::filesystem;
using archive_lib::Library;

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string archive_error(const Library& lib, archive* a) {
  const char* e = lib.error_string(a);
  return e ? e : "unknown archive error";
}

// Whether a symbolic link at `entry_path` (relative) pointing at `target`
// stays inside the staging folder (checked on the text, without following).
bool link_target_inside(const fs::path& entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path resolved = (entry_path.parent_path() / fs::path(target)).lexically_normal();
  return !resolved.empty() && *resolved.begin() != ".." && !resolved.is_absolute();
}

// Where a link at `link` (relative to `root`) ends up once every link on the
// way is followed the way the system would, relative to `root`: inside, or
// not. Nothing outside `root` is ever looked at: a step above it, or an
// absolute target, ends the walk as "outside". A chain longer than
// kMaxLinkHops counts as outside too (the system would refuse it as a loop).
constexpr int kMaxLinkHops = 40;

bool link_resolves_inside(const fs::path& root, const fs::path& link) {
  std::vector<fs::path> done;  // components resolved so far, below root
  std::deque<fs::path> todo(link.begin(), link.end());
  int hops = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (done.empty()) return false;
      done.pop_back();
      continue;
    }
    done.push_back(part);
    fs::path here = root;
    for (const auto& d : done) here /= d;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;  // a folder, a file, or nothing yet
    if (++hops > kMaxLinkHops) return false;
    fs::path target = fs::read_symlink(here, ec);
    if (ec || target.empty() || target.has_root_directory()) return false;
    done.pop_back();  // the target is read from the link's folder
    todo.insert(todo.begin(), target.begin(), target.end());
  }
  return true;
}

// The first link below `root` that leads outside it, if any.
std::optional<fs::path> link_leaving(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path relative = it->path().lexically_relative(root);
    if (!link_resolves_inside(root, relative)) return relative;
  }
  if (ec) return fs::path("?");  // an unreadable tree is not installed
  return std::nullopt;
}

// What unpacking may put on disk: every entry costs kEntryCost, a file its
// declared size (charged before any of it is written, so a bundle that would
// overrun stops first). The limit is a multiple of the catalogue size (the
// archive's own size without one) plus an allowance, and never more than the
// free space of the staging volume.
constexpr std::uint64_t kEntryCost = 4096;

class OutputBudget {
 public:
  explicit OutputBudget(std::uint64_t limit) : limit_(limit) {}
  std::uint64_t limit() const { return limit_; }
  bool charge(std::uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

std::uint64_t output_limit(const fs::path& archive, const fs::path& staging, std::optional<std::uint64_t> approx) {
  std::error_code ec;
  std::uint64_t base = approx ? *approx : fs::file_size(archive, ec);
  if (!approx && ec) base = 0;
  std::uint64_t limit = base > (UINT64_MAX - kExtractAllowance) / kExtractFactor
                            ? UINT64_MAX
                            : base * kExtractFactor + kExtractAllowance;
  struct statvfs vfs{};
  if (::statvfs(staging.c_str(), &vfs) == 0)
    limit = std::min(limit, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize);
  return limit;
}

// Unpacks into `staging` (which exists and is empty); answers the error text.
Result<void> unpack(const Library& lib, const fs::path& archive_path, const fs::path& staging, OutputBudget& budget) {
  auto overrun = [&budget] {
    return fail(fmt::format("extract: the bundle unpacks to more than {} bytes", budget.limit()));
  };

  Reader in(lib.read_new(), lib.read_free);
  lib.read_support_filter_bzip2(in.get());
  lib.read_support_format_tar(in.get());
  auto fd = util::open_regular(archive_path, O_RDONLY);
  if (!fd) return fail(fmt::format("open archive: {}", util::open_error_text(fd.error())));
  if (lib.read_open_fd(in.get(), fd->get(), 8192) != ARCHIVE_OK) return fail("extract: " + archive_error(lib, in.get()));

  Writer out(lib.write_disk_new(), lib.write_free);
  // Entry paths are checked here and rewritten below the staging folder; the
  // disk writer additionally refuses ".." and writing through symbolic links.
  lib.write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    archive_entry* entry = nullptr;
    int r = lib.read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("extract: " + archive_error(lib, in.get()));

    const char* name = lib.entry_pathname(entry);
    if (!name) continue;
    const fs::path relative(name);
    auto target = util::join_inside(staging, name);
    const auto type = lib.entry_filetype(entry);
    bool keep = target.has_value() && (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
    if (keep && type == AE_IFLNK) {
      const char* link = lib.entry_symlink(entry);
      keep = link && link_target_inside(relative.lexically_normal(), link);
    }
    std::optional<fs::path> hardlink_target;
    if (keep) {
      if (const char* hard = lib.entry_hardlink(entry)) {
        auto inside = util::join_inside(staging, hard);
        keep = inside.has_value();
        if (inside) hardlink_target = *inside;
      }
    }
    if (!keep) {
      // Not written: it would land (or point) outside the staging folder.
      lib.read_data_skip(in.get());
      continue;
    }
    const std::uint64_t declared =
        type == AE_IFREG && lib.entry_size_is_set(entry) && lib.entry_size(entry) > 0
            ? static_cast<std::uint64_t>(lib.entry_size(entry))
            : 0;
    if (!budget.charge(kEntryCost + declared)) return overrun();
    lib.entry_set_pathname(entry, target->c_str());
    if (hardlink_target) lib.entry_set_hardlink(entry, hardlink_target->c_str());
    r = lib.write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return fail("extract: " + archive_error(lib, out.get()));
    if (r == ARCHIVE_FAILED) {
      lib.read_data_skip(in.get());
      continue;
    }
    if (lib.entry_size(entry) > 0) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint64_t charged = declared;  // the file's extent paid for so far
      for (;;) {
        int d = lib.read_data_block(in.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) return fail("extract: " + archive_error(lib, in.get()));
        const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (end > charged) {
          if (!budget.charge(end - charged)) return overrun();
          charged = end;
        }
        if (lib.write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return fail("extract: " + archive_error(lib, out.get()));
      }
    }
    if (lib.write_finish_entry(out.get()) < ARCHIVE_WARN) return fail("extract: " + archive_error(lib, out.get()));
  }
  if (lib.write_close(out.get()) < ARCHIVE_WARN) return fail("extract: " + archive_error(lib, out.get()));
  return {};
}

}  // namespace

Result<void> extract_bundle(const fs::path& archive_path, const fs::path& staging, std::string_view file,
                            const fs::path& dest, std::optional<std::uint64_t> approx_bytes) {
  const auto& lib = archive_lib::library();
  if (!lib) return fail("extract: " + lib.error());
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail("mkdir staging: " + ec.message());
  // No staging folder outlives the call, whatever its outcome (after a
  // success it is gone already or holds only what was not installed).
  struct StagingGuard {
    const fs::path& path;
    ~StagingGuard() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } guard{staging};

  OutputBudget budget(output_limit(archive_path, staging, approx_bytes));
  if (auto r = unpack(**lib, archive_path, staging, budget); !r) return r;

  fs::path installed = staging;
  if (auto inner = util::join_id(staging, file); inner && fs::is_directory(fs::symlink_status(*inner, ec)))
    installed = *inner;
  // Each link was checked on its own as it was written; together, links can
  // still chain out of the folder that is installed.
  if (auto leaving = link_leaving(installed))
    return fail(fmt::format("extract: a link leads out of the bundle: {}", leaving->string()));
  fs::remove_all(dest, ec);
  fs::create_directories(dest.parent_path(), ec);
  fs::rename(installed, dest, ec);
  if (ec) return fail("install: " + ec.message());
  return {};
}

}  // namespace korvale::downloader
