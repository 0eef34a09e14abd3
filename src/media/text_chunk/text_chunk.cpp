#include "media/text_chunk/text_chunk.hpp"

#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace korvale::text_chunk {

namespace {

// One character of the text: its bytes and its code point (an ill-formed
// part counts as one U+FFFD and keeps its bytes).
struct Char {
  std::size_t begin = 0;
  std::size_t end = 0;
  char32_t cp = 0;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t begin = i;
    char32_t cp = util::decode_utf8(s, i);
    out.push_back({begin, i, cp});
  }
  return out;
}

bool is_space(char32_t c) { return util::unicode::is_whitespace(c); }

bool is_terminator(char32_t c) {
  switch (c) {
    case U'.': case U'!': case U'?': case U'\u2026': case U'\u3002':
    case U'\uFF01': case U'\uFF1F': case U'\u0964': case U'\u0965':
      return true;
    default:
      return false;
  }
}

// A stretch [first, last) of characters.
struct Span {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t size() const { return last - first; }
};

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text), chars_(decode(text)) {}

  std::vector<std::string> run() {
    if (chars_.size() <= kMaxChunkChars) return {std::string(text_)};
    for (Span p : paragraphs()) add_paragraph(p);
    std::vector<std::string> out;
    std::size_t count = 0;
    std::string current;
    for (Span piece : pieces_) {
      if (!current.empty() && count + piece.size() > kMaxChunkChars) {
        out.push_back(std::move(current));
        current.clear();
        count = 0;
      }
      current.append(bytes(piece));
      count += piece.size();
    }
    if (!current.empty()) out.push_back(std::move(current));
    if (out.empty()) out.emplace_back();
    return out;
  }

 private:
  std::string_view bytes(Span s) const {
    if (s.first == s.last) return {};
    return text_.substr(chars_[s.first].begin, chars_[s.last - 1].end - chars_[s.first].begin);
  }

  // Paragraphs end after a run of two or more line feeds.
  std::vector<Span> paragraphs() const {
    std::vector<Span> out;
    std::size_t start = 0, i = 0, n = chars_.size();
    while (i < n) {
      if (chars_[i].cp != U'\n') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && chars_[j].cp == U'\n') ++j;
      if (j - i >= 2) {
        out.push_back({start, j});
        start = j;
      }
      i = j;
    }
    if (start < n) out.push_back({start, n});
    return out;
  }

  void add_paragraph(Span p) {
    if (p.size() <= kMaxChunkChars) return pieces_.push_back(p);
    // Sentences: a terminator run, then the white space after it.
    std::size_t start = p.first, i = p.first;
    while (i < p.last) {
      if (!is_terminator(chars_[i].cp)) {
        ++i;
        continue;
      }
      while (i < p.last && is_terminator(chars_[i].cp)) ++i;
      while (i < p.last && is_space(chars_[i].cp)) ++i;
      add_sentence({start, i});
      start = i;
    }
    if (start < p.last) add_sentence({start, p.last});
  }

  void add_sentence(Span s) {
    if (s.size() <= kMaxChunkChars) return pieces_.push_back(s);
    std::size_t i = s.first;
    if (is_space(chars_[i].cp)) {  // leading white space is a piece of its own (cut like a word)
      while (i < s.last && is_space(chars_[i].cp)) ++i;
      add_word({s.first, i});
    }
    while (i < s.last) {
      std::size_t start = i;
      while (i < s.last && !is_space(chars_[i].cp)) ++i;
      while (i < s.last && is_space(chars_[i].cp)) ++i;
      add_word({start, i});
    }
  }

  void add_word(Span w) {
    for (std::size_t at = w.first; at < w.last; at += kMaxChunkChars)
      pieces_.push_back({at, std::min(w.last, at + kMaxChunkChars)});
  }

  std::string_view text_;
  std::vector<Char> chars_;
  std::vector<Span> pieces_;
};

}  // namespace

std::vector<std::string> split_for_translation(std::string_view text) { return Splitter(text).run(); }

}  // namespace korvale::text_chunk
