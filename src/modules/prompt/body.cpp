#include "modules/prompt/body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "modules/prompts/crud.hpp"
#include "modules/prompts/file_lock.hpp"
#include "modules/prompts/storage.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace korvale::prompt {

namespace fs = std::filesystem;
namespace storage = prompts::storage;

namespace {

bool file_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The body replaced whole: "mkdir: {}", "write tmp: {}", "rename: {}".
Result<void> write_body(const fs::path& md, std::string_view text) {
  std::error_code ec;
  fs::create_directories(md.parent_path(), ec);
  if (ec) return fail("mkdir: " + ec.message());
  fs::path partial = md;
  partial += ".partial";
  if (auto w = util::atomic_write(md, text, partial); !w) {
    const std::string& err = w.error();
    const auto colon = err.find(": ");
    const std::string reason = colon == std::string::npos ? err : err.substr(colon + 2);
    return fail((err.starts_with("rename: ") ? "rename: " : "write tmp: ") + reason);
  }
  return {};
}

}  // namespace

Result<std::string> read_body(const fs::path& md) {
  if (!file_exists(md)) return std::string();
  std::ifstream in(md, std::ios::binary);
  if (!in) return fail(std::string("read prompt: ") + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::string("read prompt: ") + std::strerror(errno));
  if (util::lossy_utf8(text) != text) return fail("read prompt: stream did not contain valid UTF-8");
  return text;
}

Result<void> append_text(const fw::AppHandle& app, std::string_view text) {
  const std::string_view piece = util::trim_space(text);
  if (piece.empty()) return {};
  auto active = storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (!*active) return {};
  const std::string id = **active;
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  auto guard = prompts::file_lock::acquire(*md);
  std::error_code ec;
  fs::create_directories(md->parent_path(), ec);
  if (ec) return fail("mkdir: " + ec.message());
  auto body = read_body(*md);
  if (!body) return std::unexpected(body.error());
  if (auto w = write_body(*md, append_piece(*body, piece)); !w) return w;
  guard.release();
  app.emit("prompt://changed", Json(id));
  return {};
}

Result<std::string> prompt_load(const fw::AppHandle& app, std::optional<std::string> prompt_id) {
  std::string id;
  if (prompt_id) {
    id = std::move(*prompt_id);
  } else {
    auto active = storage::active_prompt_id(app);
    if (!active) return std::unexpected(active.error());
    if (!*active) return std::string();
    id = **active;
  }
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  return read_body(*md);
}

Result<void> prompt_save(const fw::AppHandle& app, std::optional<std::string> prompt_id, std::string text) {
  std::string id;
  if (prompt_id) {
    auto dir = storage::prompt_dir(app, *prompt_id);
    if (!dir) return std::unexpected(dir.error());
    if (!file_exists(*dir)) return fail(fmt::format("prompt {} no longer exists", *prompt_id));
    id = std::move(*prompt_id);
  } else {
    auto ensured = prompts::crud::ensure_active(app);
    if (!ensured) return std::unexpected(ensured.error());
    id = std::move(*ensured);
  }
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  auto guard = prompts::file_lock::acquire(*md);
  return write_body(*md, text);
}

Result<void> prompt_clear(const fw::AppHandle& app) {
  auto active = storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (!*active) return {};
  const std::string id = **active;
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  auto shots = storage::screenshots_dir(app, id);
  if (!shots) return std::unexpected(shots.error());
  {
    auto guard = prompts::file_lock::acquire(*md);
    if (file_exists(*md)) {
      int fd = ::open(md->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) return fail(std::string("clear prompt: ") + std::strerror(errno));
      ::close(fd);
    }
  }
  std::error_code ec;
  if (fs::exists(*shots, ec)) {
    fs::remove_all(*shots, ec);
    if (ec) return fail("clear prompt screenshots: " + ec.message());
  }
  app.emit("prompt://cleared", Json(id));
  return {};
}

Result<CompiledPrompt> prompt_compile(const fw::AppHandle& app) {
  auto active = storage::active_prompt_id(app);
  if (!active || !*active) return CompiledPrompt{};
  auto dir = storage::prompt_dir(app, **active);
  if (!dir) return CompiledPrompt{};
  auto body = read_body(*dir / storage::PROMPT_MD);
  if (!body) return std::unexpected(body.error());
  return compile_text_with_screenshots(*body, *dir / storage::SCREENSHOTS_DIR);
}

}  // namespace korvale::prompt
