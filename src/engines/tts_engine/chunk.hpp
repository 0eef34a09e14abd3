// Cuts a long text into chunks the speech model renders one at a time: whole
// sentences (ending at ".", "!" or "?" followed by white space or the end)
// joined by single spaces, each chunk at most `max_chars` characters (Unicode
// scalar values) unless a single word alone is longer. Over-long sentences
// are cut between words.
//
// Callers pass 120 for "ko" and "ja", 300 otherwise (`max_chars_for`).
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::tts_engine::chunk {

// Never empty: a blank text gives one empty chunk.
std::vector<std::string> chunk_text(std::string_view text, std::size_t max_chars);

// The chunk limit for a language code.
std::size_t max_chars_for(std::string_view lang);

}  // namespace korvale::tts_engine::chunk
