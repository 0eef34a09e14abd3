#include "engines/tts_engine/config.hpp"

#include "engines/tts_engine/read_file.hpp"

namespace korvale::tts_engine::config {

Result<Config> load_cfgs(const std::filesystem::path& graph_folder) {
  auto text = detail::read_file(graph_folder / "tts.json", "read tts.json");
  if (!text) return std::unexpected(std::move(text.error()));
  return util::read_record<Config>(std::string_view(*text));
}

}  // namespace korvale::tts_engine::config
