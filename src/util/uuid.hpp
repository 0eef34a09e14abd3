// UUID version 4 from the system random source, lower-case hyphenated.
#pragma once

#include <string>

namespace korvale::util {

std::string uuid_v4();
// True for the lower-case hyphenated form of any UUID version 4.
bool is_uuid_v4(std::string_view s);

}  // namespace korvale::util
