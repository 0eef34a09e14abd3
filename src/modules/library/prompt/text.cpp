#include "modules/library/prompt/text.hpp"

#include <algorithm>
#include <system_error>

#include "util/text.hpp"

namespace korvale::prompt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToken = "@screenshot-";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "^(?:@screenshot-\d+\s*)+$" with ASCII \s and \d.
bool only_tokens(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, kToken.size()) != kToken) return false;
    i += kToken.size();
    const std::size_t digits = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == digits) return false;
    while (i < s.size() && is_ascii_space(s[i])) ++i;
  }
  return true;
}

// "@screenshot-\d+$".
bool ends_with_token(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && is_digit(s[i - 1])) --i;
  if (i == s.size()) return false;
  return s.substr(0, i).ends_with(kToken);
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

Json CompiledPrompt::to_json() const {
  Json j = Json::object();
  j["markdown"] = markdown;
  j["plain"] = plain;
  j["referenced_ids"] = Json::array();
  for (auto id : referenced_ids) j["referenced_ids"].push_back(id);
  j["missing_ids"] = Json::array();
  for (auto id : missing_ids) j["missing_ids"].push_back(id);
  return j;
}

std::string append_piece(std::string_view existing, std::string_view piece) {
  const std::string_view p = util::trim_space(piece);
  if (p.empty()) return std::string(existing);
  const std::string_view e = util::trim_space_end(existing);
  std::string out;
  if (e.empty()) {
    out.append(p);
    out.push_back('\n');
    return out;
  }
  out.append(e);
  out.append(only_tokens(p) && ends_with_token(e) ? " " : "\n\n");
  out.append(p);
  out.push_back('\n');
  return out;
}

std::vector<std::uint32_t> token_numbers(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(kToken, from);
    if (at == std::string_view::npos) break;
    const std::size_t digits = at + kToken.size();
    std::size_t end = digits;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == digits) {
      from = at + 1;
      continue;
    }
    from = end;
    if (auto n = util::parse_u32(text.substr(digits, end - digits))) out.push_back(*n);
  }
  return out;
}

CompiledPrompt compile_text_with_screenshots(std::string_view text, const fs::path& folder) {
  CompiledPrompt c;
  for (auto n : token_numbers(text))
    if (std::find(c.referenced_ids.begin(), c.referenced_ids.end(), n) == c.referenced_ids.end())
      c.referenced_ids.push_back(n);
  for (auto id : c.referenced_ids) {
    const std::string n = std::to_string(id);
    if (!file_exists(folder / ("screenshot-" + n + "-annotated.webp")) && !file_exists(folder / ("screenshot-" + n + ".webp")))
      c.missing_ids.push_back(id);
  }
  c.plain = std::string(util::trim_space(text));
  c.markdown = c.plain;
  if (!c.missing_ids.empty()) {
    c.markdown += "\n\n*(Missing: ";
    for (std::size_t i = 0; i < c.missing_ids.size(); ++i) {
      if (i) c.markdown += ", ";
      c.markdown += "@screenshot-" + std::to_string(c.missing_ids[i]);
    }
    c.markdown += " \u2014 file not found on disk.)*";
  }
  c.markdown = std::string(util::trim_space_end(c.markdown));
  return c;
}

}  // namespace korvale::prompt
