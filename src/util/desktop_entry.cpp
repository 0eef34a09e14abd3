#include "util/desktop_entry.hpp"

namespace korvale::util {

namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
  bool in_group = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim_blank(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blank(line.substr(0, eq)) == key) return std::string(trim_blank(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::vector<std::string> desktop_entry_list(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    const size_t semi = value.find(';');
    std::string_view item = value.substr(0, semi);
    if (!item.empty()) out.emplace_back(item);
    value = semi == std::string_view::npos ? std::string_view{} : value.substr(semi + 1);
  }
  return out;
}

}  // namespace korvale::util
