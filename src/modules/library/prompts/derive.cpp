#include "modules/library/prompts/derive.hpp"

#include <vector>

#include "util/text.hpp"

namespace korvale::prompts::derive {

namespace {

std::string_view strip_leading(std::string_view s, std::string_view chars) {
  std::size_t i = s.find_first_not_of(chars);
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

}  // namespace

std::string_view trim_unicode(std::string_view s) { return util::trim_space(s); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}


std::string derive_title(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_unicode(strip_leading(trim_unicode(line), "#"));
    if (t.empty()) continue;
    return std::string(util::first_chars(t, 80));
  }
  return "Untitled";
}

std::string derive_preview(std::string_view text) {
  auto lines = split_lines(text);
  std::size_t first = 0;
  while (first < lines.size() && trim_unicode(lines[first]).empty()) ++first;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    std::string_view t = trim_unicode(lines[i]);
    t = strip_leading(t, "#");
    t = strip_leading(t, ">");
    t = strip_leading(t, "-*+");
    t = trim_unicode(t);
    if (t.empty()) continue;
    std::string out(util::first_chars(t, 100));
    if (out.size() < t.size()) out += "\u2026";
    return out;
  }
  return "";
}

}  // namespace korvale::prompts::derive
