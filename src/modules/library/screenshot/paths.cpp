#include "modules/library/screenshot/paths.hpp"

#include <system_error>

#include <fmt/core.h>

#include "framework/process.hpp"

namespace korvale::screenshot::paths {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

fs::path original_path(const fs::path& folder, uint32_t id) { return folder / fmt::format("screenshot-{}.webp", id); }
fs::path thumb_path(const fs::path& folder, uint32_t id) { return folder / fmt::format("screenshot-{}-thumb.webp", id); }
fs::path annotated_path(const fs::path& folder, uint32_t id) {
  return folder / fmt::format("screenshot-{}-annotated.webp", id);
}
fs::path annotations_json_path(const fs::path& folder, uint32_t id) {
  return folder / fmt::format("screenshot-{}-annotations.json", id);
}
fs::path tmp_capture_path(const fs::path& folder, uint32_t id) { return folder / fmt::format("tmp-capture-{}.png", id); }

std::optional<fs::path> resolve_existing(const fs::path& folder, uint32_t id) {
  if (auto a = annotated_path(folder, id); exists_following_links(a)) return a;
  if (auto o = original_path(folder, id); exists_following_links(o)) return o;
  return std::nullopt;
}

std::optional<uint32_t> parse_id(std::string_view name) {
  constexpr std::string_view prefix = "screenshot-", suffix = ".webp";
  if (name.size() < 16 || !name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (mid.ends_with("-thumb") || mid.ends_with("-annotated")) return std::nullopt;
  if (mid.starts_with('+')) mid.remove_prefix(1);
  if (mid.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : mid) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

bool ext_is_accepted(const fs::path& path) {
  // The text after the file name's last dot; a leading dot alone (".png")
  // makes a hidden name, not an extension.
  const std::string dotted = path.filename().extension().string();
  if (dotted.size() < 2) return false;
  std::string ext = dotted.substr(1);
  if (fw::process::lossy_utf8(ext) != ext) return false;
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

std::string_view strip_data_url_prefix(std::string_view text) {
  if (!text.starts_with("data:")) return text;
  const auto comma = text.find(',', 5);
  if (comma == std::string_view::npos) return text;
  return text.substr(comma + 1);
}

std::string path_text(const fs::path& path) { return fw::process::lossy_utf8(path.native()); }

}  // namespace korvale::screenshot::paths
