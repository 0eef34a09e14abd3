// The streaming model's language prompt tags.
#pragma once

#include <string>
#include <string_view>

namespace korvale::nemotron::lang {

// The prompt tag of a language setting: trimmed; "" or "auto" (any case) ->
// "auto"; a code with "-" is kept as given ("pt-BR"); a known two-letter code
// (any case) -> its tag ("de" -> "de-DE", "no" and "nb" -> "nb-NO"); anything
// else -> "auto".
std::string locale_for(std::string_view code);

}  // namespace korvale::nemotron::lang
