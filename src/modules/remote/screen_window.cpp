#include "modules/remote/screen_window.hpp"

namespace korvale::remote::screen_window {

void close_all(const fw::AppHandle&) {}

}  // namespace korvale::remote::screen_window
