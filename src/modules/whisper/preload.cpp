#include "modules/whisper/preload.hpp"

namespace korvale::whisper::preload {

void spawn_preload(const fw::AppHandle&) {}

}  // namespace korvale::whisper::preload
