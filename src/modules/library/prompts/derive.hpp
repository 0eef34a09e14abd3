// Titles and previews of the prompt list, worked out from a prompt's body.
//
// The body is split into lines at "\n" (a "\r" before it belongs to the break;
// a last line without a break counts; an empty body has no lines). Trimming
// removes Unicode white space at both ends; lengths count code points.
//
//   title:   the first line that is not empty once trimmed, stripped of its
//            leading "#"s and trimmed again; at most 80 code points (cut, no
//            mark); "Untitled" when there is none.
//   preview: the first line after the first non-blank line that is not empty
//            once trimmed and stripped of its leading "#"s, then ">"s, then
//            any mix of "-", "*" and "+", and trimmed again; at most 100 code
//            points, a longer one cut and followed by "…"; "" when none.
//
// Pure functions; the text must be valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvale::prompts::derive {

std::string derive_title(std::string_view text);
std::string derive_preview(std::string_view text);

// The lines of `text` as above (views into it).
std::vector<std::string_view> split_lines(std::string_view text);

// `s` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

}  // namespace korvale::prompts::derive
