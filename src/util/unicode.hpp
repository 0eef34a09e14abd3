// Unicode text rules shared by searches and quoting (utf8proc underneath).
//
// Inputs are UTF-8; invalid bytes are treated as U+FFFD. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvale::util::unicode {

// Full lower-casing: one code point may become several (U+0130 "İ" gives
// "i" + U+0307), and capital sigma becomes final sigma "ς" at the end of a
// word (after a cased letter, not before one) and "σ" elsewhere.
std::string to_lower(std::string_view text);

// The White_Space property (tab, line feed, space, NBSP, ideographic space…).
bool is_whitespace(char32_t c);
// Letters and numbers by general category (L*, N*).
bool is_alphanumeric(char32_t c);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string> split_whitespace(std::string_view text);
// The pieces between characters that are not alphanumeric (every such
// character cuts; empty pieces are kept).
std::vector<std::string> split_non_alphanumeric(std::string_view text);

// Code points of a UTF-8 text (invalid bytes as U+FFFD).
std::u32string decode(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// Quoting for texts shown back to a person: like util::debug_quote (double
// quotes; `"`, `\`, tab, CR, LF and NUL escaped), and every character that is
// not printable (controls, format characters, separators other than the
// space, surrogates, private-use and unassigned code points) or that extends
// a grapheme (combining marks such as U+0301) written as `\u{301}` in
// lower-case hexadecimal, so nothing in the name can hide or reshape the text
// around it. Invalid bytes show as `\u{fffd}`.
std::string quote_visible(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary (continuation bytes are never split off their lead).
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace korvale::util::unicode
