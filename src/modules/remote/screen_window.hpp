// Preview windows of the phone's remote session.
#pragma once

#include "framework/app.hpp"

namespace korvale::remote::screen_window {

// Closes every remote preview window. No preview windows exist until remote
// media lands, so this has nothing to close yet.
void close_all(const fw::AppHandle& app);

}  // namespace korvale::remote::screen_window
