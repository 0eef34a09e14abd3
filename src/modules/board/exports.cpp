// Exports into the content root or Downloads, and the preview image.
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/paths.hpp"
#include "framework/process.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/storage.hpp"
#include "modules/board/text.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace korvale::board {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool stat_ok(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// True when `p`, with "." and ".." resolved lexically, lies inside `folder`.
bool lies_inside(const fs::path& p, const fs::path& folder) {
  const fs::path n = p.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto rel = n.lexically_relative(f);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::string path_text(const fs::path& p) { return fw::process::lossy_utf8(p.native()); }

}  // namespace

namespace storage {

Result<std::string> safe_export_stem(std::string_view name, std::string_view extension) {
  if (extension.empty() || extension.size() > 16 || !std::all_of(extension.begin(), extension.end(), is_ascii_alnum))
    return fail("rejected file extension: " + util::debug_quote(extension));
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("a file name is required");
  if (trimmed.find('/') != std::string_view::npos || trimmed.find('\\') != std::string_view::npos ||
      trimmed.find("..") != std::string_view::npos)
    return fail("give a file name only \xe2\x80\x94 exports are written into your Korvale folder");
  std::string_view stem = trimmed;
  const std::string ending = "." + std::string(extension);
  if (stem.ends_with(ending)) stem.remove_suffix(ending.size());
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos) {
    std::string_view after = stem.substr(dot + 1);
    if (!after.empty() && std::all_of(after.begin(), after.end(), is_ascii_alnum))
      return fail(fmt::format("{} ends in .{}, but this writes .{}. Pass {}, or use the tool that writes .{}.",
                              util::debug_quote(name), after, extension, util::debug_quote(stem.substr(0, dot)),
                              after));
  }
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return is_ascii_alnum(c) || c == ' ' || c == '_' || c == '-'; }))
    return fail("rejected file name: " + util::debug_quote(name));
  return std::string(stem);
}

Result<fs::path> export_path(const fw::AppHandle& app, std::string_view name, std::string_view extension) {
  auto stem = safe_export_stem(name, extension);
  if (!stem) return fail(std::move(stem.error()));
  auto root = prompts::storage::content_root(app);
  if (!root) return fail(std::move(root.error()));
  const fs::path folder = *root / EXPORTS_DIR;
  fs::path path = folder / fmt::format("{}.{}", *stem, extension);
  if (!lies_inside(path, folder)) return fail("that path is outside your Korvale folder");
  return path;
}

Result<fs::path> download_path(const fw::AppHandle&, std::string_view name, std::string_view extension) {
  auto stem = safe_export_stem(name, extension);
  if (!stem) return fail(std::move(stem.error()));
  auto folder = fw::paths::download_dir();
  if (!folder) return fail("download_dir: " + folder.error());
  fs::path first = *folder / fmt::format("{}.{}", *stem, extension);
  if (!lies_inside(first, *folder)) return fail("that path is outside your Downloads folder");
  if (!stat_ok(first)) return first;
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = *folder / fmt::format("{} ({}).{}", *stem, n, extension);
    if (!stat_ok(candidate)) return candidate;
  }
  return fail("there are already too many files with that name in Downloads");
}

}  // namespace storage

namespace crud {

Result<std::string> board_export_write(const fw::AppHandle& app, std::string file_name, std::string extension,
                                       std::string data_base64) {
  auto path = storage::export_path(app, file_name, extension);
  if (!path) return fail(std::move(path.error()));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail("mkdir exports: " + ec.message());
  auto bytes = util::base64_decode_strict(data_base64);
  if (!bytes) return fail("decode export: " + bytes.error());
  if (auto w = storage::write_atomic(*path, *bytes); !w) return fail(std::move(w.error()));
  return path_text(*path);
}

Result<std::string> board_export_download(const fw::AppHandle& app, std::string file_name, std::string extension,
                                          std::string data_base64) {
  auto path = storage::download_path(app, file_name, extension);
  if (!path) return fail(std::move(path.error()));
  auto bytes = util::base64_decode_strict(data_base64);
  if (!bytes) return fail("decode export: " + bytes.error());
  if (auto w = storage::write_atomic(*path, *bytes); !w) return fail(std::move(w.error()));
  return path_text(*path);
}

Result<void> board_preview_write(const fw::AppHandle& app, std::string id, std::optional<std::string> preview_base64) {
  auto dir = storage::board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path path = *dir / storage::PREVIEW_FILE;
  if (!preview_base64) {
    std::error_code ec;
    fs::remove(path, ec);
  } else {
    auto bytes = util::base64_decode_strict(*preview_base64);
    if (!bytes) return fail("decode preview: " + bytes.error());
    if (auto w = storage::write_atomic(path, *bytes); !w) return fail(std::move(w.error()));
  }
  app.emit("board://changed", Json(id));
  return {};
}

}  // namespace crud

}  // namespace korvale::board
