// Resident speech, text-to-speech and language models.
#pragma once

#include "framework/app.hpp"

namespace korvale::model_memory {

// Starts the task that unloads models idle for longer than the setting allows.
void spawn_idle_sweeper(const fw::AppHandle& app);

}  // namespace korvale::model_memory
