// The streaming model's vocabulary: the piece list of a SentencePiece model
// file ("tokenizer.model", protocol-buffer encoded). Only the piece texts are
// read; scores, types and normaliser settings are skipped, and no text is ever
// encoded into ids. A piece's id is its position; the decoder's blank is the
// id one past the last piece.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::nemotron {

class SentencePieceVocab {
 public:
  // Top-level fields 1 are piece entries; inside one, field 1 is the text
  // (the last one counts; none gives the empty piece). An unknown wire type
  // stops reading (keeping what was read); a top-level field whose value runs
  // past the end of the bytes is a file cut short: TokenizerError "Failed to
  // read tokenizer.model: field {n} at byte {at} runs past the end of the file
  // ({size} bytes)"; a top-level varint that is too long or cut off fails with
  // TokenizerError "Invalid varint". Inside an entry, a broken varint drops
  // only that entry, and an unknown wire type or a value past the entry's end
  // ends the entry. No piece at all: TokenizerError "No tokens found in
  // model". Invalid UTF-8 in a text becomes U+FFFD.
  static std::expected<SentencePieceVocab, error::Error> parse_sentencepiece_model(std::string_view bytes);

  explicit SentencePieceVocab(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // The pieces of the ids below size(), each U+2581 as a space, joined, with
  // leading white space removed.
  std::string decode(std::span<const std::int64_t> ids) const;
  // Ids of the pieces "<xx>" and "<xx-YY>" (ASCII letters, lower then upper
  // case), ascending.
  std::vector<std::int64_t> lang_tag_ids() const;

  std::size_t size() const { return pieces_.size(); }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace korvale::speechpack::nemotron
