// The one nesting scan of JSON text: how deep its arrays and objects go,
// counted outside strings and without recursion, so a parser (which recurses)
// only ever sees text within a known depth. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvale::util {

// The deepest container nesting of `text` ("[]" 1, "[{}]" 2, "1" 0). The scan
// stops once the depth exceeds `limit` and answers limit + 1. Text that is no
// JSON gives some number; the parser refuses it afterwards.
std::size_t json_text_depth(std::string_view text, std::size_t limit);

}  // namespace korvale::util
