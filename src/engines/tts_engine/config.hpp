// The speech model's configuration, read from "tts.json" of its graph folder:
// {"ae": {"sample_rate", "base_chunk_size"}, "ttl": {"chunk_compress_factor",
// "latent_dim"}}, each a JSON integer that fits a signed 32-bit value; other
// keys are ignored at every level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::tts_engine::config {

struct AeConfig {
  std::int32_t sample_rate = 0;      // Hz of the produced audio
  std::int32_t base_chunk_size = 0;  // audio samples per latent frame before compression
  static constexpr std::string_view json_name = "AeConfig";
  static constexpr auto json_fields = std::tuple{
      util::required("sample_rate", &AeConfig::sample_rate),
      util::required("base_chunk_size", &AeConfig::base_chunk_size)};
};

struct TtlConfig {
  std::int32_t chunk_compress_factor = 0;  // base chunks per latent frame
  std::int32_t latent_dim = 0;             // latent channels per base chunk
  static constexpr std::string_view json_name = "TtlConfig";
  static constexpr auto json_fields = std::tuple{
      util::required("chunk_compress_factor", &TtlConfig::chunk_compress_factor),
      util::required("latent_dim", &TtlConfig::latent_dim)};
};

struct Config {
  AeConfig ae;
  TtlConfig ttl;
  static constexpr std::string_view json_name = "Config";
  static constexpr auto json_fields = std::tuple{
      util::required("ae", &Config::ae),
      util::required("ttl", &Config::ttl)};
};

// Reads "tts.json" of the folder. Errors: "read tts.json: {system error}",
// or the reader's text ("missing field `latent_dim` at line …").
Result<Config> load_cfgs(const std::filesystem::path& graph_folder);

}  // namespace korvale::tts_engine::config
