// Strict JSON parsing (json_parse.cpp): the whole-text parser with the
// program's error texts, and the linear-time parsers of untyped messages
// (the IPC transport's lines). The typed record readers built on the strict
// parser are util/json_read.hpp; `JsonDocument` (declared there) is parsed
// by the same parser.
//
// Thread-safety: the functions are pure; a JsonLinearReader serves one
// thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// Parses a whole JSON text strictly; trailing non-white-space fails.
Result<Json> parse_json_text(std::string_view text);

// Accepts exactly what `Json::parse` accepts (duplicate keys keep the last
// value at the first key's place), in time linear in the text; nullopt for
// any fault. For messages whose faults need no description.
std::optional<Json> parse_json_linear(std::string_view text);
// The same for a text the caller owns and gives up: it may be given spare
// capacity and is read where it lies, not copied. Long strings in the result
// keep room past their end for a parser's padding, so they can be parsed
// again where they lie.
std::optional<Json> parse_json_linear(std::string&& text);
// The spare capacity past its end with which such a text is read in place.
inline constexpr std::size_t kJsonParsePadding = 64;

// What a JsonLinearReader found in a text: its value as `parse_json_linear`
// reads it, or that the text nests deeper than the reader's limit (as
// `json_text_depth` counts, whether or not the text is JSON), or neither: the
// text is no JSON.
struct LinearRead {
  std::optional<Json> value;
  bool too_deep = false;
};

// `parse_json_linear` for a series of texts, one at a time, with a cap on
// their nesting, that keeps the parser's working memory from one text to the
// next: a connection sending large messages again and again then reuses pages
// it already has instead of having fresh ones mapped (and zeroed) for every
// message. The memory kept is that of the largest text read so far. The
// nesting is counted with a scan of its own only when the fast reader does
// not vouch for it (a text it reads within the cap is within it).
class JsonLinearReader {
 public:
  explicit JsonLinearReader(std::size_t max_depth);
  ~JsonLinearReader();
  JsonLinearReader(const JsonLinearReader&) = delete;
  JsonLinearReader& operator=(const JsonLinearReader&) = delete;

  // A text the caller gives up, read where it lies (see parse_json_linear).
  // Its buffer may become the value of the text's first long string (64 KiB
  // or more, with room for a parser's padding past its end): a large message
  // is then not copied into fresh memory.
  LinearRead read(std::string&& text);
  LinearRead read(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvale::util
