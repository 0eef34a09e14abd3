#include "util/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/regular_file.hpp"

namespace korvale::util {

namespace fs = std::filesystem;

namespace {

std::string err_text() { return std::strerror(errno); }

}  // namespace

StagedFile::StagedFile(fs::path target, fs::path partial, int fd)
    : target_(std::move(target)), partial_(std::move(partial)), fd_(fd), pending_(true) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      partial_(std::move(other.partial_)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::exchange(other.pending_, false)),
      dev_(other.dev_),
      ino_(other.ino_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    target_ = std::move(other.target_);
    partial_ = std::move(other.partial_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::exchange(other.pending_, false);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::abandon() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (std::exchange(pending_, false)) ::unlink(partial_.c_str());
}

Result<StagedFile> StagedFile::stage(const fs::path& target, const fs::path& partial, std::string_view bytes,
                                     mode_t mode) {
  // The sibling is this writer's own: whatever an earlier run (or anyone)
  // left under its name is replaced, never opened, so a FIFO or a link
  // there cannot block or redirect the write.
  auto created = create_fresh(partial, mode);
  if (!created) return fail("write: " + open_error_text(created.error()));
  const int fd = created->release();
  StagedFile staged(target, partial, fd);
  // Exactly `mode`, whatever the umask.
  if (::fchmod(fd, mode) != 0) return fail("write: " + err_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("write: " + err_text());
  staged.dev_ = st.st_dev;
  staged.ino_ = st.st_ino;
  if (auto w = write_all(fd, bytes); !w) return fail("write: " + open_error_text(w.error()));
  return staged;
}

void StagedFile::start_sync() {
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<void> StagedFile::sync() {
  if (fd_ < 0) return fail("write: " + std::string(std::strerror(EBADF)));
  if (::fsync(fd_) != 0) {
    std::string e = err_text();
    abandon();
    return fail("sync: " + e);
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    std::string e = err_text();
    abandon();
    return fail("write: " + e);
  }
  return {};
}

Result<void> StagedFile::commit() {
  if (!pending_ || fd_ >= 0) {
    abandon();
    return fail("rename: " + std::string(std::strerror(EBADF)));
  }
  if (::rename(partial_.c_str(), target_.c_str()) != 0) {
    std::string e = err_text();
    abandon();
    return fail("rename: " + e);
  }
  pending_ = false;
  return {};
}

bool sync_folder(const fs::path& folder) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  const bool ok = ::fsync(dfd) == 0;
  ::close(dfd);
  return ok;
}

}  // namespace korvale::util
