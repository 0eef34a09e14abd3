#include "modules/dictation/marks.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/unicode.hpp"

namespace korvale::dictation::finish {

size_t word_count(std::string_view text) { return util::unicode::split_whitespace(text).size(); }

std::vector<IndexedSnap> snaps_to_word_index(std::span<const audio::recording::SnapMark> marks, std::span<const Word> words,
                                             size_t words_in_text, float duration_s) {
  std::vector<IndexedSnap> out;
  out.reserve(marks.size());
  for (const auto& m : marks) {
    size_t index = words_in_text;
    if (!words.empty()) {
      const auto begun = static_cast<size_t>(
          std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.start_s <= m.seconds; }));
      index = std::min(begun, words_in_text);
    } else if (duration_s > 0) {
      const float share = m.seconds / duration_s * static_cast<float>(words_in_text);
      if (!(share > 0))  // negative or not a number
        index = 0;
      else if (share < static_cast<float>(words_in_text))
        index = std::min(static_cast<size_t>(std::round(share)), words_in_text);
    }
    out.push_back({m.number, index});
  }
  return out;
}

std::vector<IndexedSnap> rescale_snaps(std::vector<IndexedSnap> snaps, size_t from, size_t to) {
  if (from == 0 || from == to) return snaps;
  for (auto& s : snaps) {
    const double moved = std::round(static_cast<double>(to) * static_cast<double>(s.index) / static_cast<double>(from));
    s.index = moved >= static_cast<double>(to) ? to : static_cast<size_t>(moved);
  }
  return snaps;
}

std::string splice_snaps(std::string_view text, std::span<const IndexedSnap> snaps) {
  if (snaps.empty()) return std::string(text);
  const auto words = util::unicode::split_whitespace(text);
  std::vector<IndexedSnap> sorted(snaps.begin(), snaps.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const IndexedSnap& a, const IndexedSnap& b) { return a.index < b.index; });
  std::vector<std::string> pieces;
  pieces.reserve(words.size() + sorted.size());
  size_t next = 0;
  for (size_t j = 0; j < words.size(); ++j) {
    for (; next < sorted.size() && sorted[next].index <= j; ++next)
      pieces.push_back(fmt::format("@screenshot-{}", sorted[next].number));
    pieces.push_back(words[j]);
  }
  for (; next < sorted.size(); ++next) pieces.push_back(fmt::format("@screenshot-{}", sorted[next].number));
  return fmt::format("{}", fmt::join(pieces, " "));
}

std::string place_snaps(const fw::AppHandle& app, std::string_view text, std::span<const Word> words,
                        float duration_s) {
  const auto marks = audio::recording::take_snaps(app);
  if (marks.empty()) return std::string(text);
  const auto indexed = snaps_to_word_index(marks, words, word_count(text), duration_s);
  return splice_snaps(text, indexed);
}

}  // namespace korvale::dictation::finish
