// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace korvale::util {

// The reason phrase of `status` ("Not Found" for 404); empty for a code
// without a standard phrase.
std::string_view http_reason_phrase(long status);

}  // namespace korvale::util
