#include "modules/board/mcp/context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "util/regular_file.hpp"
#include "util/unicode.hpp"

namespace korvale::board::mcp {

Clocks& clocks(const fw::AppHandle& app) { return app.state_or_default<Clocks>(); }

std::uint64_t wall_now(const fw::AppHandle& app) {
  auto& c = clocks(app);
  if (c.wall_seconds) return c.wall_seconds();
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::chrono::steady_clock::time_point mono_now(const fw::AppHandle& app) {
  auto& c = clocks(app);
  if (c.monotonic) return c.monotonic();
  return std::chrono::steady_clock::now();
}

std::string cut_name(std::string_view text) { return std::string(util::unicode::cut_to_bytes(text, kMaxNameBytes)); }

bool write_in_place(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto opened = util::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (!opened) return false;
  int fd = opened->release();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

struct LatestWriter::Inner {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<std::pair<std::filesystem::path, std::string>> pending;
  std::uint64_t next = 0;      // last turn handed out
  std::uint64_t pending_turn = 0;
  std::uint64_t done = 0;      // newest turn on disk (or failed)
  std::uint64_t writes = 0;
  bool running = false;
};

LatestWriter::LatestWriter() : inner_(std::make_shared<Inner>()) {}

std::uint64_t LatestWriter::submit(const fw::AppHandle& app, std::filesystem::path path, std::string text) {
  std::uint64_t turn;
  bool start = false;
  {
    std::lock_guard lock(inner_->mu);
    turn = ++inner_->next;
    inner_->pending.emplace(std::move(path), std::move(text));
    inner_->pending_turn = turn;
    if (!inner_->running) start = inner_->running = true;
  }
  if (start) {
    app.runtime().spawn_blocking_detached([inner = inner_] {
      std::unique_lock lock(inner->mu);
      while (inner->pending) {
        auto job = std::move(*inner->pending);
        inner->pending.reset();
        std::uint64_t turn = inner->pending_turn;
        lock.unlock();
        write_in_place(job.first, job.second);
        lock.lock();
        ++inner->writes;
        inner->done = turn;
        inner->cv.notify_all();
      }
      inner->running = false;
      inner->cv.notify_all();
    });
  }
  return turn;
}

void LatestWriter::wait(std::uint64_t turn) const {
  std::unique_lock lock(inner_->mu);
  inner_->cv.wait_for(lock, std::chrono::seconds(5), [&] { return inner_->done >= turn || (!inner_->running && !inner_->pending); });
}

std::uint64_t LatestWriter::writes() const {
  std::lock_guard lock(inner_->mu);
  return inner_->writes;
}

}  // namespace korvale::board::mcp
