// The one percent-decoder ("%2F" -> "/"). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

struct PercentOptions {
  bool plus_is_space = false;  // form encoding: "+" stands for a space
  // Strict: a "%" not followed by two hex digits is an error ("invalid
  // percent-encoding"). Lenient: such a "%" stays as it is.
  bool strict = true;
};

// The decoded bytes; they need not be UTF-8 (callers check or replace).
Result<std::string> percent_decode(std::string_view text, PercentOptions options = {});

}  // namespace korvale::util
