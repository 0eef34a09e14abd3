// Prompt and draft texts: the screenshot token, the rule by which a new
// piece is appended, and compiling a text against its screenshot folder.
//
// Token: "@screenshot-" and a screenshot id in decimal, recognised anywhere
// (also glued to letters); its number is the longest run of ASCII digits
// after the hyphen; writers never put leading zeros. A number above
// 4294967295 names nothing when screenshots are looked up.
//
// Pure apart from existence checks on screenshot files; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace korvale::prompt {

// A text compiled against its screenshot folder.
struct CompiledPrompt {
  std::string markdown;                   // plain, plus a note on missing files
  std::string plain;                      // the text trimmed at both ends
  std::vector<std::uint32_t> referenced_ids;  // first appearance order, each once
  std::vector<std::uint32_t> missing_ids;     // referenced, neither image on disk

  // {"markdown","plain","referenced_ids","missing_ids"}
  Json to_json() const;
  bool operator==(const CompiledPrompt&) const = default;
};

// `existing` with `piece` appended: the piece trimmed (nothing left: the text
// unchanged); onto an empty or blank text the piece and "\n"; otherwise the
// end-trimmed text, a joiner and the piece and "\n". The joiner is one space
// when the piece is only tokens (ASCII white space between them) and the
// text ends with a token, else an empty line ("\n\n").
std::string append_piece(std::string_view existing, std::string_view piece);

// The screenshots `text` names and which of them are gone from `folder`
// (neither "screenshot-N-annotated.webp" nor "screenshot-N.webp" exists).
// Creates nothing; cannot fail.
CompiledPrompt compile_text_with_screenshots(std::string_view text, const std::filesystem::path& folder);

// The numbers of the tokens in `text`, in order (too large ones skipped).
std::vector<std::uint32_t> token_numbers(std::string_view text);

}  // namespace korvale::prompt
