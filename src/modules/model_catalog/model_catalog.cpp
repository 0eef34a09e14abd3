#include "modules/model_catalog/model_catalog.hpp"

namespace korvale::model_catalog {

void spawn_refresh(const fw::AppHandle&) {}

}  // namespace korvale::model_catalog
