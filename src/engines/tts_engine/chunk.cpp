#include "engines/tts_engine/chunk.hpp"

#include "util/unicode.hpp"

namespace korvale::tts_engine::chunk {

namespace {

using util::unicode::is_whitespace;

std::u32string trim(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_whitespace(s[b])) ++b;
  while (e > b && is_whitespace(s[e - 1])) --e;
  return std::u32string(s.substr(b, e - b));
}

std::string utf8(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) util::unicode::append_utf8(out, c);
  return out;
}

bool sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// Words of a sentence longer than the limit, packed greedily into pieces.
void split_long(const std::u32string& sentence, std::size_t max_chars, std::vector<std::u32string>& pieces) {
  std::u32string piece;
  std::size_t i = 0;
  const std::size_t n = sentence.size();
  while (i < n) {
    while (i < n && is_whitespace(sentence[i])) ++i;
    if (i >= n) break;
    std::size_t j = i;
    while (j < n && !is_whitespace(sentence[j])) ++j;
    std::u32string_view word(sentence.data() + i, j - i);
    if (piece.empty()) {
      piece = word;
    } else if (piece.size() + word.size() + 1 > max_chars) {
      pieces.push_back(std::move(piece));
      piece = word;
    } else {
      piece += U' ';
      piece += word;
    }
    i = j;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
}

}  // namespace

std::size_t max_chars_for(std::string_view lang) { return lang == "ko" || lang == "ja" ? 120 : 300; }

std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chars) {
  const std::u32string all = trim(util::unicode::decode(text));
  if (all.empty()) return {std::string()};
  if (all.size() <= max_chars) return {utf8(all)};

  std::vector<std::u32string> sentences;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!sentence_end(all[i])) continue;
    if (i + 1 < all.size() && !is_whitespace(all[i + 1])) continue;
    auto s = trim(std::u32string_view(all).substr(start, i + 1 - start));
    if (!s.empty()) sentences.push_back(std::move(s));
    start = i + 1;
  }
  if (auto rest = trim(std::u32string_view(all).substr(start)); !rest.empty()) sentences.push_back(std::move(rest));

  std::vector<std::u32string> pieces;
  for (auto& s : sentences) {
    if (s.size() > max_chars)
      split_long(s, max_chars, pieces);
    else
      pieces.push_back(std::move(s));
  }

  std::vector<std::string> chunks;
  std::u32string current;
  for (auto& p : pieces) {
    if (current.empty()) {
      current = std::move(p);
    } else if (current.size() + p.size() + 1 > max_chars) {
      chunks.push_back(utf8(current));
      current = std::move(p);
    } else {
      current += U' ';
      current += p;
    }
  }
  if (!current.empty()) chunks.push_back(utf8(current));
  return chunks;
}

}  // namespace korvale::tts_engine::chunk
