#include "modules/tts_engine/config.hpp"

#include "modules/tts_engine/read_file.hpp"

namespace korvale::tts_engine::config {

Result<AeConfig> AeConfig::read(util::ObjectReader& r) {
  AeConfig c;
  r.required("sample_rate", c.sample_rate);
  r.required("base_chunk_size", c.base_chunk_size);
  return c;
}

Result<TtlConfig> TtlConfig::read(util::ObjectReader& r) {
  TtlConfig c;
  r.required("chunk_compress_factor", c.chunk_compress_factor);
  r.required("latent_dim", c.latent_dim);
  return c;
}

Result<Config> Config::read(util::ObjectReader& r) {
  Config c;
  r.required("ae", c.ae);
  r.required("ttl", c.ttl);
  return c;
}

Result<Config> load_cfgs(const std::filesystem::path& graph_folder) {
  auto text = detail::read_file(graph_folder / "tts.json", "read tts.json");
  if (!text) return std::unexpected(std::move(text.error()));
  return util::read_record<Config>(std::string_view(*text));
}

}  // namespace korvale::tts_engine::config
