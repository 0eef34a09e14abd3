#include "modules/speech/parakeet/lifecycle.hpp"

#include "modules/speech/nemotron/state.hpp"
#include "util/ids.hpp"

namespace korvale::parakeet::lifecycle {

bool is_installed(const fw::AppHandle& app, const model_catalog::CatalogEntry& entry) {
  auto dir = nemotron::state::models_dir(app);
  if (!dir) return false;
  auto folder = util::join_id(*dir, entry.file);
  if (!folder) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(*folder / "tokens.txt", ec));
}

}  // namespace korvale::parakeet::lifecycle
