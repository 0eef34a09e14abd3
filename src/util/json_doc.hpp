// The tree of a parsed JSON text, shared by the strict parser
// (json_parse.cpp) and the typed reader (json_read.cpp). Internal to util.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_read.hpp"

namespace korvale::util::detail {


// One value of a parsed text. `start` is the offset of its first byte,
// `end` the offset just after its last byte.
struct TextNode {
  ValueRef::Kind kind = ValueRef::Kind::Broken;
  bool boolean = false;
  bool incomplete = false;  // the text ended or broke inside this container
  bool too_deep = false;    // container beyond the nesting limit; no children kept
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0.0;
  std::string str;
  std::vector<TextNode> items;        // elements, or member values
  std::vector<std::string> keys;      // member names (duplicates kept)
  std::vector<std::size_t> key_ends;  // offset after each member name
};

struct TextDoc {
  std::string text;
  TextNode root;
  std::optional<std::string> error;
};


// Containers nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;

// " at line L column C" for a byte offset: 1-based line; the column counts
// the bytes of the line before the offset.
std::string position_suffix(std::string_view text, std::size_t index);
// The value of a node (duplicate keys keep the last value at the first
// key's place).
Json node_to_json(const TextNode& n);
// The first fault met in text order inside a subtree, for readers that take
// a whole value (an incomplete part, or a container beyond the limit).
std::optional<std::string> subtree_fault(const TextDoc& doc, const TextNode& n);
// Nesting depth of a Json value without recursion (at most `limit` + 1).
std::size_t json_depth(const Json& j, std::size_t limit);

}  // namespace korvale::util::detail
