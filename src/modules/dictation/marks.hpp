// Screenshot marks in a transcript: a screenshot taken while dictating
// becomes the token "@screenshot-{number}" placed before the first word not
// yet begun when it was taken, in the copy of the text that goes to the
// prompt or draft.
//
// Words are the runs of characters between Unicode white space. Pure
// functions (except `place_snaps`, which takes the pending marks);
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/state.hpp"

namespace korvale::dictation::finish {

// A mark placed before word `index` (index = word count: after the last word).
struct IndexedSnap {
  uint32_t number = 0;
  size_t index = 0;
  bool operator==(const IndexedSnap&) const = default;
};

// The number of white-space separated words.
size_t word_count(std::string_view text);

// One index per mark, in the marks' order, for a text of `words_in_text`
// words: with recognised words, how many of them began at or before the
// mark; without, the mark's share of the duration (rounded half away from
// zero); without either, the end. Always at most `words_in_text`.
std::vector<IndexedSnap> snaps_to_word_index(std::span<const audio::recording::SnapMark> marks, std::span<const Word> words,
                                             size_t words_in_text, float duration_s);

// Moves each index from a text of `from` words to one of `to` words
// (to × i ÷ from, rounded half away from zero, at most `to`); unchanged when
// `from` is 0 or equals `to`.
std::vector<IndexedSnap> rescale_snaps(std::vector<IndexedSnap> snaps, size_t from, size_t to);

// The text with a token before each mark's word (marks of equal index in
// their given order; those past the last word at the end), everything joined
// by single spaces. Without marks the text comes back byte for byte.
std::string splice_snaps(std::string_view text, std::span<const IndexedSnap> snaps);

// Takes the pending marks and places them into `text`, whose words are taken
// to be `words`.
std::string place_snaps(const fw::AppHandle& app, std::string_view text, std::span<const Word> words,
                        float duration_s);

}  // namespace korvale::dictation::finish
