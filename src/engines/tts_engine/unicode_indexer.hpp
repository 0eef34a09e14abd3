// The speech model's character table ("unicode_indexer.json": one JSON array
// of 64-bit integers): entry k is the token id of the character with scalar
// value k; characters at or past the table's end map to -1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engines/onnx/onnx.hpp"
#include "util/result.hpp"

namespace korvale::tts_engine::unicode_indexer {

// The model inputs of one prepared chunk of n characters.
struct Encoded {
  engines::onnx::Tensor text_ids;   // int64 [1, n]
  engines::onnx::Tensor text_mask;  // float32 [1, 1, n], all 1.0
};

class UnicodeIndexer {
 public:
  UnicodeIndexer() = default;
  explicit UnicodeIndexer(std::vector<std::int64_t> table) : table_(std::move(table)) {}

  // Errors: "read unicode_indexer.json: {system error}" or the reader's text.
  static Result<UnicodeIndexer> load(const std::filesystem::path& path);

  // Token id of one character.
  std::int64_t id_of(char32_t c) const {
    return c < table_.size() ? table_[c] : -1;
  }

  // Prepares `text` for `lang` (its "invalid language: …" unchanged) and
  // maps every character of the result.
  Result<Encoded> encode(std::string_view text, std::string_view lang) const;

  std::size_t size() const { return table_.size(); }

 private:
  std::vector<std::int64_t> table_;
};

}  // namespace korvale::tts_engine::unicode_indexer
