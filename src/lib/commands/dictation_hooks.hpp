// What the modules below the dictation call in it: the overlay's hide cancels
// a running capture. Its slot has no default and is filled here (the
// program's setup step; tests that drive the overlay with a dictation in
// process).
#pragma once

#include "framework/app.hpp"

namespace korvale_lib::commands {

void install_dictation_hooks(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::commands
