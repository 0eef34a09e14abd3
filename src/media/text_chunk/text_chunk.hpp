// Cutting a long text into pieces a local language model can translate one at
// a time: chunks of at most 1500 characters (Unicode scalar values), cut at
// the largest boundary that fits (paragraphs, then sentences, then words, and
// only then a hard cut).
//
// The chunks joined in order give back the input byte for byte: separators
// (the line-feed run ending a paragraph, a sentence's terminators and the
// white space after them, the white space after a word) stay at the end of
// the piece before them. Pure and thread-safe; input is UTF-8 (an invalid
// byte counts as one character and is kept as it was).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::text_chunk {

inline constexpr std::size_t kMaxChunkChars = 1500;

// Never empty; an empty text gives one empty chunk.
std::vector<std::string> split_for_translation(std::string_view text);

}  // namespace korvale::text_chunk
