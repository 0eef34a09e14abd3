#include "modules/model_memory/model_memory.hpp"

namespace korvale::model_memory {

void spawn_idle_sweeper(const fw::AppHandle&) {}

}  // namespace korvale::model_memory
