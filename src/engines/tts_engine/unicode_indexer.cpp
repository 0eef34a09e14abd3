#include "engines/tts_engine/unicode_indexer.hpp"

#include "engines/tts_engine/preprocess.hpp"
#include "engines/tts_engine/read_file.hpp"
#include "util/json_read.hpp"
#include "util/unicode.hpp"

namespace korvale::tts_engine::unicode_indexer {

Result<UnicodeIndexer> UnicodeIndexer::load(const std::filesystem::path& path) {
  auto text = detail::read_file(path, "read unicode_indexer.json");
  if (!text) return std::unexpected(std::move(text.error()));
  auto table = util::read_record<std::vector<std::int64_t>>(std::string_view(*text));
  if (!table) return std::unexpected(std::move(table.error()));
  return UnicodeIndexer(std::move(*table));
}

Result<Encoded> UnicodeIndexer::encode(std::string_view text, std::string_view lang) const {
  auto prepared = preprocess::preprocess_text(text, lang);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const auto chars = util::unicode::decode(*prepared);
  const auto n = static_cast<std::int64_t>(chars.size());
  std::vector<std::int64_t> ids;
  ids.reserve(chars.size());
  for (char32_t c : chars) ids.push_back(id_of(c));
  auto text_ids = engines::onnx::Tensor::i64({1, n}, std::move(ids));
  if (!text_ids) return std::unexpected(std::move(text_ids.error()));
  auto text_mask = engines::onnx::Tensor::f32({1, 1, n}, std::vector<float>(chars.size(), 1.0f));
  if (!text_mask) return std::unexpected(std::move(text_mask.error()));
  return Encoded{std::move(*text_ids), std::move(*text_mask)};
}

}  // namespace korvale::tts_engine::unicode_indexer
