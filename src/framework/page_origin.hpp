// The origin of the application's own pages (its asset scheme, host
// localhost), as they send it in an Origin header.
#pragma once

#include <string_view>

namespace korvale::fw {

inline constexpr std::string_view APP_PAGE_ORIGIN = "korvale://localhost";

}  // namespace korvale::fw
