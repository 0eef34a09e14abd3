#include "util/ids.hpp"

#include "util/text.hpp"

namespace korvale::util {

namespace fs = std::filesystem;

Result<void> validate_id(std::string_view id) {
  bool bad = id.empty() || id == "." || id == "..";
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) bad = true;
  if (bad) return fail("invalid id: " + debug_quote(id));
  return {};
}

Result<fs::path> join_id(const fs::path& root, std::string_view id) {
  if (auto r = validate_id(id); !r) return std::unexpected(r.error());
  return root / fs::path(id);
}

Result<fs::path> join_inside(const fs::path& root, std::string_view relative) {
  auto refuse = [&] { return fail("path escapes its root: " + debug_quote(relative)); };
  if (relative.find('\0') != std::string_view::npos) return refuse();
  fs::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) return refuse();
  int depth = 0;
  for (auto& part : rel) {
    if (part == "..") {
      if (--depth < 0) return refuse();
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return (root / rel).lexically_normal();
}

}  // namespace korvale::util
