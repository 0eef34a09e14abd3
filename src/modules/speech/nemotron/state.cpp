#include "modules/speech/nemotron/state.hpp"

#include <fmt/core.h>

namespace korvale::nemotron::state {

Result<std::filesystem::path> models_dir(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(fmt::format("app_data_dir: {}", dir.error()));
  return *dir / "models";
}

}  // namespace korvale::nemotron::state
